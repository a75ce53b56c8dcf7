// Written forms of abbreviations in Chinese text, spoken in Latin transliteration.
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/src/word_table.h"

namespace oskeline::tn::zh::whitelist {

extern const Lazy<TextTable> WHITELIST;

// The spoken form when the whole text is one of the Chinese abbreviations and fixed forms of the
// whitelist, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::zh::whitelist
