// German written fractions and mixed numbers and how they are spoken:
// "3/4" is "drei viertel", "2 1/2" "zweieinhalb". Pure; any thread.
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/src/tn/fraction_rules.h"

namespace oskeline::tn::de::fraction {

const fraction_rules::FractionLanguage& language();

// The spoken form when the whole text is one of the German written fractions, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::de::fraction
