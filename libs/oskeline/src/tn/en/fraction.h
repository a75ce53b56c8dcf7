// English written fractions and how they are spoken.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::tn::en::fraction {

// The spoken form when the whole text is one of the English written fractions, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::en::fraction
