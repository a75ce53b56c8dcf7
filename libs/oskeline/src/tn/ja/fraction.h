// Japanese written fractions and mixed numbers and how they are spoken:
// "1/3" is "san bun no ichi". Pure; any thread.
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/src/tn/fraction_rules.h"

namespace oskeline::tn::ja::fraction {

const fraction_rules::FractionLanguage& language();

// The spoken form when the whole text is one of the Japanese written fractions, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::ja::fraction
