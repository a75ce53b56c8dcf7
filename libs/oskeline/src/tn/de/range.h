// German written ranges and how they are spoken:
// "6–12" is "sechs bis zwoelf", "3-2" "drei zu zwei". Pure; any thread.
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/src/tn/range_rules.h"

namespace oskeline::tn::de::range {

const range_rules::RangeLanguage& language();

// The spoken form when the whole text is one of the German written ranges, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::de::range
