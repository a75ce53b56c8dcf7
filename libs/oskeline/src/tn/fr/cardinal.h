// French written cardinal numbers and how they are spoken.
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/src/tn/number_rules.h"

#include <span>
#include <string_view>

namespace oskeline::tn::fr::cardinal {

// The words and marks this rule reads, which the grammar builder reads too.
const number_rules::CardinalLanguage& language();

// The spoken form when the whole text is one of the French written cardinal numbers, else nothing.
RuleResult parse(std::string_view text);

// The feminine nouns of everyday text after which a count agrees.
std::span<const std::string_view> feminine_nouns();

// A whole count and one of `feminine_nouns` after a space ("21 personas"):
// the count's words agreeing with the noun, then the noun; else nothing.
RuleResult with_feminine_noun(std::string_view text);

}  // namespace oskeline::tn::fr::cardinal
