// English words that the word rule rewrites and their written forms.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::itn::en::word {

// The written form when the whole text is one of the English words that the word rule rewrites, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::itn::en::word
