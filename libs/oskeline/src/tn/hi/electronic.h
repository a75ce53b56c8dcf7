// Hindi written e-mail and web addresses and how they are spoken.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::tn::hi::electronic {

// The spoken form when the whole text is one of the Hindi written e-mail and web addresses, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::hi::electronic
