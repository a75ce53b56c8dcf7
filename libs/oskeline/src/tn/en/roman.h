// English Roman numerals and how they are spoken.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::tn::en::roman {

// The spoken form when the whole text is one of the English Roman numerals, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::en::roman
