// Chinese written times of day and how they are spoken.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::tn::zh::time {

// The spoken form when the whole text is one of the Chinese written times of day, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::zh::time
