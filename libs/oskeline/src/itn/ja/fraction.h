// Japanese spoken fractions (三分の一, 二と三分の一, マイナス三分の一)
// written with digits inside a text. Pure; any thread.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::itn::ja::fraction {

// The text with every one of its spoken fractions written as n/d, w n/d or
// with a leading "-".
std::string process(std::string_view text);

}  // namespace oskeline::itn::ja::fraction
