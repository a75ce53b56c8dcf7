// English spoken decimal numbers and their written forms.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::itn::en::decimal {

// The written form when the whole text is one of the English spoken decimal numbers, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::itn::en::decimal
