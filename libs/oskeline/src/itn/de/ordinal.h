// German spoken ordinal numbers and their written forms.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::itn::de::ordinal {

// The written form when the whole text is one of the German spoken ordinal numbers, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::itn::de::ordinal
