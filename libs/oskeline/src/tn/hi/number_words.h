// Hindi words for the digits 0 to 9 in romanised Hindi: the words that the
// Hindi written-to-spoken rules read digits with, one at a time.
#pragma once

#include "libs/oskeline/src/digit_words.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace oskeline::tn::hi {

extern const DigitWords SPOKEN_DIGITS;
// The words of 0 to 99, one word each; the first ten are the digit names.
extern const std::array<std::string_view, 100> HUNDRED_WORDS;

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

// A year as Hindi says it: 1100 to 1999 in hundreds ("unnees sau
// saintaalees"), any other value as its number words.
std::string year_words(std::int64_t value);

}  // namespace oskeline::tn::hi
