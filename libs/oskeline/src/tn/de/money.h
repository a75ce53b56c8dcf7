// German written amounts of money and how they are spoken.
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/src/tn/money_rules.h"

namespace oskeline::tn::de::money {

// The currencies, marks and words this rule reads, which the grammar builder reads too.
const money_rules::MoneyLanguage& language();

// The spoken form when the whole text is one of the German written amounts of money, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::de::money
