// The row tables of the spoken-to-written rule tests: a span and the written
// form a rule gives for it (or nothing, where the rule declines), and a text
// and what a rewriter makes of the whole of it. A failing row names its span.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "libs/oskeline/src/rule.h"

namespace oskeline::itn {

struct RuleRow {
  std::string_view spoken;
  std::optional<std::string_view> written;  // nothing: the rule declines
};

inline void expectRuleRows(Rule rule, std::initializer_list<RuleRow> rows) {
  for (const RuleRow& row : rows) {
    const RuleResult answer = rule(row.spoken);
    if (row.written) {
      EXPECT_EQ(answer, std::optional<std::string>(*row.written)) << "\"" << row.spoken << "\"";
    } else {
      EXPECT_EQ(answer, std::nullopt) << "\"" << row.spoken << "\" gave \"" << answer.value_or("") << "\"";
    }
  }
}

struct RewriterRow {
  std::string_view spoken;
  std::string_view written;
};

inline void expectRewriterRows(Rewriter step, std::initializer_list<RewriterRow> rows) {
  for (const RewriterRow& row : rows) EXPECT_EQ(step(row.spoken), row.written) << row.spoken;
}

}  // namespace oskeline::itn
