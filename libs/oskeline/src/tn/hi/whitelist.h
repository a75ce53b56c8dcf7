// Written forms of abbreviations in Hindi text, spoken in romanised Hindi.
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/src/word_table.h"

namespace oskeline::tn::hi::whitelist {

extern const Lazy<TextTable> WHITELIST;

// The spoken form when the whole text is one of the Hindi abbreviations and
// fixed forms of the whitelist, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::hi::whitelist
