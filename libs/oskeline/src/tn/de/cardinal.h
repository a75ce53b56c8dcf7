// German written cardinal numbers and how they are spoken.
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/src/tn/number_rules.h"

#include <span>
#include <string_view>
#include <utility>

namespace oskeline::tn::de::cardinal {

// The words and marks this rule reads, which the grammar builder reads too.
const number_rules::CardinalLanguage& language();

// The spoken form when the whole text is one of the German written cardinal numbers, else nothing.
RuleResult parse(std::string_view text);

// The nouns of everyday text after which "1" is the article's "ein" or
// "eine", with the word each takes.
std::span<const std::pair<std::string_view, std::string_view>> nouns_after_one();

// The prepositions before "1" and a noun after which the article is dative.
std::span<const std::string_view> dative_prepositions();

// "1 Stunde", "seit 1 Woche": one and a noun of `nouns_after_one` after a
// space, after one of `dative_prepositions` or not, the number's word
// agreeing with the noun ("eine Stunde", "seit einer Woche"); else nothing.
RuleResult with_noun_after_one(std::string_view text);

}  // namespace oskeline::tn::de::cardinal
