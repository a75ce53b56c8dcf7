// German spoken decimal numbers and their written forms.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::itn::de::decimal {

// The written form when the whole text is one of the German spoken decimal numbers, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::itn::de::decimal
