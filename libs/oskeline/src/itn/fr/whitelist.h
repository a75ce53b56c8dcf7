// Spoken French titles (lower case) and their written abbreviations with modifier letters.
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/src/word_table.h"

namespace oskeline::itn::fr::whitelist {

extern const Lazy<TextTable> WHITELIST;

// The written form when the whole text is one of the French fixed spoken phrases of the whitelist, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::itn::fr::whitelist
