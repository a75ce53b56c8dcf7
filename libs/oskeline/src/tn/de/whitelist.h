// Written forms of German abbreviations and how they are spoken (ASCII spellings, no umlauts).
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/src/word_table.h"

namespace oskeline::tn::de::whitelist {

extern const Lazy<TextTable> WHITELIST;

// The spoken form when the whole text is one of the German abbreviations and
// fixed forms of the whitelist, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::de::whitelist
