// English written dates and how they are spoken.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::tn::en::date {

// The spoken form when the whole text is one of the English written dates, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::en::date
