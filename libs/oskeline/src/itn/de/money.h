// German spoken amounts of money and their written forms.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::itn::de::money {

// The written form when the whole text is one of the German spoken amounts of money, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::itn::de::money
