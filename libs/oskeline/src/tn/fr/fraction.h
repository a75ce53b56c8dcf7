// French written fractions and mixed numbers and how they are spoken:
// "3/4" is "trois quarts", "2 1/2" "deux et demi". Pure; any thread.
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/src/tn/fraction_rules.h"

namespace oskeline::tn::fr::fraction {

const fraction_rules::FractionLanguage& language();

// The spoken form when the whole text is one of the French written fractions, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::fr::fraction
