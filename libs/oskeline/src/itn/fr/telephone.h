// French spoken telephone numbers and their written forms.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::itn::fr::telephone {

// The written form when the whole text is one of the French spoken telephone numbers, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::itn::fr::telephone
