// Hindi spoken ordinal numbers rewritten in written form inside a text.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::itn::hi::ordinal {

// The text with every one of its spoken ordinal numbers rewritten in written form.
std::string process(std::string_view text);

}  // namespace oskeline::itn::hi::ordinal
