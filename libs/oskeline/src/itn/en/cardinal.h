// English number words and their values, read by the spoken-number readers
// and by the grammar builder, which spells numbers with them.
#pragma once

#include "libs/oskeline/src/word_table.h"

namespace oskeline::itn::en::cardinal {

extern const Lazy<NumberTable> ONES;
extern const Lazy<NumberTable> TENS;
// 128-bit values: "sextillion" is beyond the signed 64-bit range.
extern const Lazy<WideNumberTable> SCALES;

}  // namespace oskeline::itn::en::cardinal
