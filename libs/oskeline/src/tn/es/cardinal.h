// Spanish written cardinal numbers and how they are spoken.
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/src/tn/number_rules.h"

#include <span>
#include <string>
#include <string_view>

namespace oskeline::tn::es::cardinal {

// The words and marks this rule reads, which the grammar builder reads too.
const number_rules::CardinalLanguage& language();

// The spoken form when the whole text is one of the Spanish written cardinal numbers, else nothing.
RuleResult parse(std::string_view text);

// A count's words before a feminine noun: a final "uno" ("veintiuno",
// "ciento uno") is "una".
std::string feminine(std::string words);

// The feminine nouns of everyday text after which a count agrees.
std::span<const std::string_view> feminine_nouns();

// A whole count and one of `feminine_nouns` after a space ("21 personas"):
// the count's words agreeing with the noun, then the noun; else nothing.
RuleResult with_feminine_noun(std::string_view text);

// The masculine nouns of everyday text before which a count ending in one
// is shortened.
std::span<const std::string_view> masculine_nouns();

// A whole count and one of `masculine_nouns` ("21 años"): the count's words
// with a final one shortened ("veintiún años"), then the noun; else nothing.
RuleResult with_masculine_noun(std::string_view text);

}  // namespace oskeline::tn::es::cardinal
