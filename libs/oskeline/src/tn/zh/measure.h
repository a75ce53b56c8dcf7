// Chinese written measurements and how they are spoken.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::tn::zh::measure {

// The spoken form when the whole text is one of the Chinese written measurements, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::zh::measure
