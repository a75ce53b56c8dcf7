// Spanish spoken dates and their written forms.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::itn::es::date {

// The written form when the whole text is one of the Spanish spoken dates, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::itn::es::date
