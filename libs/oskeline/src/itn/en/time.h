// English spoken times of day and their written forms.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::itn::en::time {

// The written form when the whole text is one of the English spoken times of day, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::itn::en::time
