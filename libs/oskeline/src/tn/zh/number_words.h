// Chinese words for the digits 0 to 9 in Latin transliteration without tone marks: the words that the
// Chinese written-to-spoken rules read digits with, one at a time.
#pragma once

#include "libs/oskeline/src/digit_words.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace oskeline::tn::zh {

extern const DigitWords SPOKEN_DIGITS;
// "qian", "bai" and "shi": the thousands, hundreds and tens inside a group of four digits.
extern const std::array<std::string_view, 3> PLACE_WORDS;

// The word of an ASCII digit; nothing for any other character.
std::optional<std::string_view> digit_word(char32_t c);

// The words of a signed 64-bit integer, the minus word before a negative
// one; the magnitude is taken as unsigned, so the most negative value reads.
std::string number_to_words(std::int64_t value);
// The same words as a count before a measure word says them: a two that
// leads them is "liang" alone or before a place or scale word ("liang qian"
// for 2000, "liang bai" for 200), the tens' two stays "er" ("er shi").
std::string count_words(std::int64_t value);

// The digit name of each ASCII digit of the text, in order; every other
// character is skipped.
std::vector<std::string_view> digit_words(std::string_view text);
// The same names joined with single spaces (empty without a digit).
std::string spell_digits(std::string_view text);

}  // namespace oskeline::tn::zh
