// The English number words that every English written-to-spoken rule reads
// numbers with: plain words for signed integers, words with "and" in the
// last group for unsigned integers up to 128 bits, and the digit-by-digit
// reading. Words are lower-case ASCII separated by single spaces, without
// hyphens or commas ("twenty one"). Pure functions over constant arrays;
// any thread.
#pragma once

#include "libs/oskeline/src/digit_words.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace oskeline::tn::en {

// "zero" to "nineteen"; the first ten are the digit words.
extern const std::array<std::string_view, 20> ONES;
// "twenty" to "ninety" at the tens digit 2 to 9 (0 and 1 are empty).
extern const std::array<std::string_view, 10> TENS;

// The word of an ASCII digit; nothing for any other character.
std::optional<std::string_view> digit_word(char32_t c);

// A group of 1 to 1999: "seven", "one hundred fifteen", "nineteen hundred
// ninety nine" (the hundreds word of 10 to 19 comes from `ONES`).
std::string group_to_words(std::uint32_t group);

// Plain words, "minus " before a negative value; zero is "zero".
std::string number_to_words(std::int64_t n);

// Words with "and" after "hundred" in the last group only ("one hundred
// twenty three thousand four hundred and fifty six"). A quintillion count
// of 1000 to 1999 is one group ("fifteen hundred quintillion"); a larger
// count is read by the plain scale walk and then named "quintillion", so
// 2×10^21 is "two thousand quintillion".
std::string number_to_words_and(unsigned __int128 n);

// The digit word of each ASCII digit of the text, in order; every other
// character is skipped.
std::vector<std::string_view> digit_words(std::string_view text);
// The same words joined with single spaces (empty without a digit).
std::string spell_digits(std::string_view text);

}  // namespace oskeline::tn::en
