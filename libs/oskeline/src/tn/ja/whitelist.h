// Written forms of abbreviations in Japanese text, spoken in romanised Japanese.
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/src/word_table.h"

namespace oskeline::tn::ja::whitelist {

extern const Lazy<TextTable> WHITELIST;

// The spoken form when the whole text is one of the Japanese abbreviations and
// fixed forms of the whitelist, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::ja::whitelist
