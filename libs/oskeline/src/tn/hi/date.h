// Hindi written dates and how they are spoken.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::tn::hi::date {

// The spoken form when the whole text is one of the Hindi written dates, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::hi::date
