// German written measurements and how they are spoken.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::tn::de::measure {

// The spoken form when the whole text is one of the German written measurements, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::de::measure
