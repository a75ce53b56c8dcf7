// German written ordinal numbers and how they are spoken. After an article
// or a preposition an ordinal takes the ending the article asks for: "den
// 3." is "den dritten", "der 3." "der dritte".
#pragma once

#include "libs/oskeline/src/rule.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace oskeline::tn::de::ordinal {

enum class Ending {
  none,  // not a word an ordinal agrees with
  e,     // "der", "die", "das": "dritte"
  en,    // "den", "dem", "des", "am", "im", "vom", "zum", "zur", "beim": "dritten"
};

// The words after which an ordinal takes "-en", and "-e", and the
// prepositions after which a date does too ("bis 31. Maerz"), in small
// letters; `ending_after` reads them with a small or capital first letter.
std::span<const std::string_view> en_words();
std::span<const std::string_view> e_words();
// The words before an ordinal that take the strong ending "-er".
std::span<const std::string_view> er_words();
// The neuter nouns after which those words' ordinal ends in "-es".
std::span<const std::string_view> neuter_nouns();
std::span<const std::string_view> date_words();
Ending ending_after(std::string_view word, bool date);

// The ordinal of 1 to 2^32 - 1 ending in "-e" ("dritte", "einundzwanzigste").
std::string ordinal_words(std::uint32_t value);

// The spoken form when the whole text is one of the German written ordinal
// numbers ("3.") or one after an article or preposition ("den 3."), else
// nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::de::ordinal
