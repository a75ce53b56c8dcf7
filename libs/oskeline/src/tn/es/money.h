// Spanish written amounts of money and how they are spoken.
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/src/tn/money_rules.h"

#include <string>

namespace oskeline::tn::es::money {

// The currencies, marks and words this rule reads, which the grammar builder reads too.
const money_rules::MoneyLanguage& language();

// The spoken form when the whole text is one of the Spanish written amounts of money, else nothing.
RuleResult parse(std::string_view text);

// The words with a final "uno" shortened: "uno" becomes "un", "ciento uno"
// "ciento un", "veintiuno" "veintiun"; any other words stay.
std::string apocope(std::string words);

}  // namespace oskeline::tn::es::money
