// French spoken cardinal numbers and their digits, with the number words
// the French spoken-to-written rules read.
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/src/word_table.h"

#include <optional>

namespace oskeline::itn::fr::cardinal {

extern const Lazy<NumberTable> ONES;
// No entry for twenty: it is read with the tens it builds.
extern const Lazy<NumberTable> TENS;
extern const Lazy<WideNumberTable> SCALES;

// The written form when the whole text is one of the French spoken cardinal
// numbers, else nothing.
RuleResult parse(std::string_view text);

// The value of French number words (hyphens count as spaces), or nothing.
std::optional<__int128> words_to_number(std::string_view text);

}  // namespace oskeline::itn::fr::cardinal
