// English spoken punctuation marks and their written forms.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::itn::en::punctuation {

// The written form when the whole text is one of the English spoken punctuation marks, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::itn::en::punctuation
