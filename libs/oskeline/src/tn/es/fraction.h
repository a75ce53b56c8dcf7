// Spanish written fractions and mixed numbers and how they are spoken:
// "3/4" is "tres cuartos", "1/2 litro" "medio litro". Pure; any thread.
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/src/tn/fraction_rules.h"

namespace oskeline::tn::es::fraction {

const fraction_rules::FractionLanguage& language();

// The spoken form when the whole text is one of the Spanish written fractions, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::es::fraction
