// Written forms of Spanish abbreviations and titles and how they are spoken (without accents).
#pragma once

#include "libs/oskeline/src/word_table.h"

namespace oskeline::tn::es::whitelist {

extern const Lazy<TextTable> WHITELIST;

}  // namespace oskeline::tn::es::whitelist
