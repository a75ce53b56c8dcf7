// Chinese written dates and how they are spoken.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::tn::zh::date {

// The spoken form when the whole text is one of the Chinese written dates, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::zh::date
