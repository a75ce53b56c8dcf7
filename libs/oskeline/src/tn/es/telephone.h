// Spanish written telephone numbers and how they are spoken.
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/src/tn/number_rules.h"

namespace oskeline::tn::es::telephone {

// The words and marks this rule reads, which the grammar builder reads too.
const number_rules::TelephoneLanguage& language();

// The spoken form when the whole text is one of the Spanish written telephone numbers, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::es::telephone
