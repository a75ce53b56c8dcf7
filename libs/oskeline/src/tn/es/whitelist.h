// Written forms of Spanish abbreviations and titles and how they are spoken (without accents).
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/src/word_table.h"

namespace oskeline::tn::es::whitelist {

extern const Lazy<TextTable> WHITELIST;

// The spoken form when the whole text is one of the Spanish abbreviations and fixed forms of the
// whitelist, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::es::whitelist
