// Hindi written times of day and how they are spoken.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::tn::hi::time {

// The spoken form when the whole text is one of the Hindi written times of day, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::hi::time
