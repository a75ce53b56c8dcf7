// French spoken cardinal numbers and their digits, with the number words
// the French spoken-to-written rules read and the number reader they share.
// Tables are built once on first use and then only read; every function is
// pure. Any thread.
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/src/word_table.h"

#include <optional>
#include <string>

namespace oskeline::itn::fr::cardinal {

extern const Lazy<NumberTable> ONES;
// No entry for twenty: it is read with the tens it builds.
extern const Lazy<NumberTable> TENS;
extern const Lazy<WideNumberTable> SCALES;

// The written form when the whole text is one of the French spoken cardinal
// numbers, else nothing.
RuleResult parse(std::string_view text);

// The value of lower-case French number words (hyphens count as spaces,
// "quatre-vingt-dix-sept", "deux cent mille"); nothing for any other word,
// for no word, for the value 0 and for a value outside the signed 128-bit
// range.
std::optional<__int128> words_to_number(std::string_view text);

// The digits of a value as the French rules write amounts: from four digits
// on, one U+0020 between groups of three counted from the right ("1 234").
std::string write_grouped(__int128 value);

}  // namespace oskeline::itn::fr::cardinal
