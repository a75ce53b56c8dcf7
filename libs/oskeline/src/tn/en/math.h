// English written equations and how they are spoken: "2+3=5" is "two plus
// three equals five", "y=-3" "y equals minus three". Only whole numbers,
// letter names and the five operators are read. Pure; any thread.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::tn::en::math {

// The spoken form when the whole text is one of the English written arithmetic expressions, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::en::math
