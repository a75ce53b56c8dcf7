// English written ranges and how they are spoken.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::tn::en::range {

// The spoken form when the whole text is one of the English written ranges, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::en::range
