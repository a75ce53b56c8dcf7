// Spanish written times of day and how they are spoken.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::tn::es::time {

// The spoken form when the whole text is one of the Spanish written times of day, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::es::time
