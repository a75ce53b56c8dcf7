// German words for the digits 0 to 9 ("fuenf" in ASCII): the words that the
// German written-to-spoken rules read digits with, one at a time.
#pragma once

#include "libs/oskeline/src/digit_words.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace oskeline::tn::de {

extern const DigitWords SPOKEN_DIGITS;

// The word of an ASCII digit; nothing for any other character.
std::optional<std::string_view> digit_word(char32_t c);

// The words of a signed 64-bit integer, the minus word before a negative
// one; the magnitude is taken as unsigned, so the most negative value reads.
std::string number_to_words(std::int64_t value);

// The digit name of each ASCII digit of the text, in order; every other
// character is skipped.
std::vector<std::string_view> digit_words(std::string_view text);
// The same names joined with single spaces (empty without a digit).
std::string spell_digits(std::string_view text);

// A year as German says it: 1100 to 1999 in hundreds
// ("siebzehnhundertneunundvierzig"), any other value as its number words.
std::string year_words(std::int64_t value);

}  // namespace oskeline::tn::de
