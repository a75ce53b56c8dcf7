// German spoken fractions and their written forms.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::itn::de::fraction {

// The written form when the whole text is one of the German spoken fractions, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::itn::de::fraction
