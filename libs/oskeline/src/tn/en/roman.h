// English Roman numerals after a word and how they are spoken: after a
// keyword as a number ("Chapter IV" is "Chapter four"), after a name as an
// ordinal ("Henry VIII" is "Henry eighth"). Pure; any thread.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::tn::en::roman {

// The spoken form when the whole text is one of the English Roman numerals, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::en::roman
