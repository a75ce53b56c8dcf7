// English spoken ordinal numbers and their written form, with the ordinal
// words the English spoken-to-written rules read; the grammar builder
// speaks written ordinals with the same words.
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/src/word_table.h"

namespace oskeline::itn::en::ordinal {

// "zeroth" to "nineteenth".
extern const Lazy<NumberTable> ORDINAL_ONES;
// "twentieth" to "ninetieth".
extern const Lazy<NumberTable> ORDINAL_TENS;
// "hundredth", "thousandth", "millionth" and "billionth".
extern const Lazy<NumberTable> ORDINAL_SCALES;

// The written form when the whole text is one of the English spoken ordinal
// numbers, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::itn::en::ordinal
