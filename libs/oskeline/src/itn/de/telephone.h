// German spoken telephone numbers and their written forms.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::itn::de::telephone {

// The written form when the whole text is one of the German spoken telephone numbers, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::itn::de::telephone
