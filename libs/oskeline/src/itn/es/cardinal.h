// Spanish spoken cardinal numbers and their digits, with the number words
// the Spanish spoken-to-written rules read.
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/src/word_table.h"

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

}  // namespace oskeline::itn::es::cardinal
