// Spanish fixed spoken phrases of the whitelist and their written forms.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::itn::es::whitelist {

// The written form when the whole text is one of the Spanish fixed spoken phrases of the whitelist, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::itn::es::whitelist
