// English spoken dates and their written forms.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::itn::en::date {

// The written form when the whole text is one of the English spoken dates, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::itn::en::date
