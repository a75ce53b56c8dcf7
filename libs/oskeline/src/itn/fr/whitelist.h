// Spoken French titles (lower case) and their written abbreviations with modifier letters.
#pragma once

#include "libs/oskeline/src/word_table.h"

namespace oskeline::itn::fr::whitelist {

extern const Lazy<TextTable> WHITELIST;

}  // namespace oskeline::itn::fr::whitelist
