// French written ordinal numbers and how they are spoken.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::tn::fr::ordinal {

// The spoken form when the whole text is one of the French written ordinal numbers, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::fr::ordinal
