// French spoken times of day and their written forms.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::itn::fr::time {

// The written form when the whole text is one of the French spoken times of day, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::itn::fr::time
