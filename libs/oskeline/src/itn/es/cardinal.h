// Spanish spoken cardinal numbers and their digits, with the number words
// the Spanish spoken-to-written rules read and the number reader they share.
// Tables are built once on first use and then only read; every function is
// pure. Any thread.
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/src/word_table.h"

#include <optional>

namespace oskeline::itn::es::cardinal {

// The number words zero to nine that stay words when they stand alone.
extern const Lazy<WordList> PASSTHROUGH;
// 128-bit values: "cuatrillón" is 10^24.
extern const Lazy<WideNumberTable> SCALES;
// Zero to twenty-nine.
extern const Lazy<NumberTable> ONES;
extern const Lazy<NumberTable> TENS;
extern const Lazy<NumberTable> HUNDREDS;

// The builder of `TENS`, which the decimal rule's `TENS_MAP` shares.
NumberTable build_tens(const void* unused);

// The written form when the whole text is one of the Spanish spoken cardinal
// numbers, else nothing.
RuleResult parse(std::string_view text);

// The value of lower-case Spanish number words in the long scale ("dos mil
// millones" is 2 * 10^9); "y" is skipped and neighbouring small words are
// added without an order check ("cinco cinco" is 10). Nothing for any other
// word, for no word, for a value outside the signed 128-bit range and for 0
// unless the text is exactly "cero". Trims, does not lower.
std::optional<__int128> words_to_number(std::string_view text);

// The digit of one lower-case digit word ("cero" to "nueve", "un", "una").
std::optional<int> word_to_digit(std::string_view word);

// True when a word of the text is a hundred word or a scale word.
bool contains_hundred_or_scale_word(std::string_view text);

// True when a word of the text is a scale word of a larger value than
// `scale_word`: a number read before such a word must not be multiplied by
// it ("un billón doscientos mil" before "millones").
bool holds_larger_scale_word(std::string_view text, std::string_view scale_word);

}  // namespace oskeline::itn::es::cardinal
