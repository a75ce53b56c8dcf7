// Chinese written ranges and how they are spoken:
// "第45-67" is "di si shi wu dao liu shi qi". Pure; any thread.
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/src/tn/range_rules.h"

namespace oskeline::tn::zh::range {

const range_rules::RangeLanguage& language();

// The spoken form when the whole text is one of the Chinese written ranges, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::zh::range
