// German fixed spoken phrases and their written abbreviations.
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/src/word_table.h"

namespace oskeline::itn::de::whitelist {

// (spoken phrase, written form), tried in this order.
extern const Lazy<PairList> WHITELIST;

// The written form when the whole text is one of the German fixed spoken
// phrases of the whitelist, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::itn::de::whitelist
