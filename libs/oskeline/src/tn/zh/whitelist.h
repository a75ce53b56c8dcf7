// Written forms of abbreviations in Chinese text, spoken in Latin transliteration.
#pragma once

#include "libs/oskeline/src/word_table.h"

namespace oskeline::tn::zh::whitelist {

extern const Lazy<TextTable> WHITELIST;

}  // namespace oskeline::tn::zh::whitelist
