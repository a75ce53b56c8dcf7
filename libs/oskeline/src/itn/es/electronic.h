// Spanish spoken e-mail and web addresses and their written forms.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::itn::es::electronic {

// The written form when the whole text is one of the Spanish spoken e-mail and web addresses, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::itn::es::electronic
