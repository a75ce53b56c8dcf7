// German spoken cardinal numbers and their digits, with the number words
// the German spoken-to-written rules read.
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/src/word_table.h"

namespace oskeline::itn::de::cardinal {

extern const Lazy<NumberTable> ONES;
extern const Lazy<NumberTable> TENS;
// 128-bit values, as the German number reader counts.
extern const Lazy<WideNumberTable> SCALES;
// The number words zero to nine that stay words when they stand alone.
extern const Lazy<WordList> PASSTHROUGH;

// The written form when the whole text is one of the German spoken cardinal
// numbers, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::itn::de::cardinal
