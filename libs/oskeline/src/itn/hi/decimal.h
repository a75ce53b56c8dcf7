// Hindi spoken decimal numbers (तीन दशमलव एक चार) written with Devanagari
// digits inside a text. Pure; any thread.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::itn::hi::decimal {

// The text with every one of its spoken decimal numbers written in digits.
std::string process(std::string_view text);

}  // namespace oskeline::itn::hi::decimal
