// German spoken punctuation marks and their written forms.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::itn::de::punctuation {

// The written form when the whole text is one of the German spoken punctuation marks, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::itn::de::punctuation
