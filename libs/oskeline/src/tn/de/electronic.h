// German written e-mail and web addresses and how they are spoken.
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/src/tn/electronic_rules.h"

namespace oskeline::tn::de::electronic {

// The words and marks this rule reads, which the grammar builder reads too.
const electronic_rules::ElectronicLanguage& language();

// The spoken form when the whole text is one of the German written e-mail and web addresses, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::de::electronic
