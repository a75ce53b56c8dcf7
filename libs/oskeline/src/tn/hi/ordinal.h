// Hindi written ordinal numbers and how they are spoken.
#pragma once

#include "libs/oskeline/src/rule.h"

#include <span>
#include <string_view>

namespace oskeline::tn::hi::ordinal {

// The words for a century after which a Roman numeral is an ordinal
// ("XV सदी"); the grammar builder reads them too.
std::span<const std::string_view> century_words();

// "XV सदी": a Roman numeral of I, V and X in two letters or more before a
// word of `century_words` is its ordinal ("pandrahveen सदी"); else nothing.
RuleResult roman(std::string_view text);

// "लुई XIV", "Louis XIV": a Roman numeral of I, V and X after a name is its
// masculine ordinal ("लुई chaudahvaan"), after a word of `roman_keywords`
// its count ("कक्षा XII" is "कक्षा baarah"); a lone "I" stays a word.
RuleResult after_name(std::string_view text);
std::span<const std::string_view> roman_keywords();
// The Devanagari words before a numeral that are no names ("यह").
std::span<const std::string_view> non_names();

// The spoken form when the whole text is one of the Hindi written ordinal numbers, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::hi::ordinal
