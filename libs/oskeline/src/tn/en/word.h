// English words that the word rule rewrites and how they are spoken.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::tn::en::word {

// The spoken form when the whole text is one of the English words that the word rule rewrites, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::en::word
