// Spanish written amounts of money and how they are spoken.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::tn::es::money {

// The spoken form when the whole text is one of the Spanish written amounts of money, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::es::money
