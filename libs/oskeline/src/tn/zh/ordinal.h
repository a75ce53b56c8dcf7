// Chinese written ordinal numbers and how they are spoken.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::tn::zh::ordinal {

// The spoken form when the whole text is one of the Chinese written ordinal numbers, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::zh::ordinal
