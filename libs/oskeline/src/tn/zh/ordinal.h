// Chinese written ordinal numbers and how they are spoken.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::tn::zh::ordinal {

// "第XV": the ordinal mark and a Roman numeral of I, V and X, read as the
// mark and its digits are ("di shi wu"); else nothing.
RuleResult roman(std::string_view text);

// The spoken form when the whole text is one of the Chinese written ordinal numbers, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::zh::ordinal
