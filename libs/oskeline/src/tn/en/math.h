// English written arithmetic expressions and how they are spoken.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::tn::en::math {

// The spoken form when the whole text is one of the English written arithmetic expressions, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::en::math
