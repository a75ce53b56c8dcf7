// French spoken e-mail and web addresses and their written forms.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::itn::fr::electronic {

// The written form when the whole text is one of the French spoken e-mail and web addresses, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::itn::fr::electronic
