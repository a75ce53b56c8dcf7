// Chinese written telephone numbers and how they are spoken.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::tn::zh::telephone {

// The spoken form when the whole text is one of the Chinese written telephone numbers, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::zh::telephone
