// English spoken cardinal numbers and their digits, with the number words
// the English spoken-to-written rules read; the grammar builder spells
// numbers with the same words. The number reader here serves every other
// English rule. Pure functions over tables built once; any thread.
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/src/word_table.h"

#include <optional>

namespace oskeline::itn::en::cardinal {

extern const Lazy<NumberTable> ONES;
extern const Lazy<NumberTable> TENS;
// 128-bit values: "sextillion" is beyond the signed 64-bit range.
extern const Lazy<WideNumberTable> SCALES;

// The number in digits when the whole text reads as English number words
// (`words_to_number`), else nothing. "zero" and a capitalized "Twelve" stay
// as typed; "minus " and "negative " make the number negative. Digit words
// after a first "zero" are a code's digits, its zeros kept.
RuleResult parse(std::string_view text);
// As `parse`, reading the words with `words_to_number_aviation`.
RuleResult parse_aviation(std::string_view text);

// The value of English number words: lower-cased, split at white space,
// without the words "a" and "and"; or nothing. Two or more digit words are
// read digit by digit ("oh seven" is 7). Words that form no one number
// ("twenty twenty", "one twenty") are nothing; a scale larger than those
// before it multiplies them ("fifteen hundred thousand" is 1500000). A
// value beyond the signed 128-bit range is nothing.
std::optional<__int128> words_to_number(std::string_view text);
// As `words_to_number`, read group after group with the groups' digits
// written one after another ("one twenty" is 120), unless a scale word
// is among the words.
std::optional<__int128> words_to_number_aviation(std::string_view text);

// The digit of one lower-case spoken digit word: "o", "oh" and "zero" are
// '0', "one" to "nine" '1' to '9'; any other word is nothing.
std::optional<char> digit_word_to_char(std::string_view word);

// True when a word of the lower-case text is a scale word worth more than
// `scale`: a number that holds one is no count of that scale ("one million
// two hundred" before "thousand").
bool holds_scale_above(std::string_view text, __int128 scale);

}  // namespace oskeline::itn::en::cardinal
