// English spoken telephone numbers and their written forms.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::itn::en::telephone {

// The written form when the whole text is one of the English spoken telephone numbers, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::itn::en::telephone
