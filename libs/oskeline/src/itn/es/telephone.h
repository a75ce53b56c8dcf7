// Spanish spoken telephone numbers and their written forms.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::itn::es::telephone {

// The written form when the whole text is one of the Spanish spoken telephone numbers, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::itn::es::telephone
