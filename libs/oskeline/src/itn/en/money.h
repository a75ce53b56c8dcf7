// English spoken amounts of money and their written forms.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::itn::en::money {

// The written form when the whole text is one of the English spoken amounts of money, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::itn::en::money
