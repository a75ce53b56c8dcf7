// Hindi written cardinal numbers and how they are spoken.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::tn::hi::cardinal {

// The spoken form when the whole text is one of the Hindi written cardinal numbers, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::hi::cardinal
