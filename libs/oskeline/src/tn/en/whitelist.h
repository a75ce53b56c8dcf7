// Written forms of English abbreviations and titles and how they are spoken.
#pragma once

#include "libs/oskeline/src/word_table.h"

namespace oskeline::tn::en::whitelist {

extern const Lazy<TextTable> WHITELIST;

}  // namespace oskeline::tn::en::whitelist
