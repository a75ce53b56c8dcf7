// English written telephone numbers and how they are spoken.
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/src/tn/number_rules.h"

namespace oskeline::tn::en::telephone {

// The words and marks of the digits-only reading, which the grammar builder reads too.
const number_rules::TelephoneLanguage& language();

// The spoken form when the whole text is one of the English written telephone numbers, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::en::telephone
