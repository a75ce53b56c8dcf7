// French written ranges and how they are spoken:
// "45-67" is "quarante-cinq a soixante-sept". Pure; any thread.
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/src/tn/range_rules.h"

namespace oskeline::tn::fr::range {

const range_rules::RangeLanguage& language();

// The spoken form when the whole text is one of the French written ranges, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::fr::range
