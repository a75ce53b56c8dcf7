// Hindi spoken measurements (पाँच किलोमीटर, साढ़े तीन किलोमीटर, दस बाई बीस
// फुट) written with Devanagari digits and unit symbols inside a text. Pure;
// any thread.
#pragma once

#include "libs/oskeline/src/itn/hi/amounts.h"

namespace oskeline::itn::hi::measure {

// Searched in this order.
extern const std::array<amounts::NamedSymbol, 29> HI_MEASURE_UNITS;

// The text with every one of its spoken measurements written with its unit.
std::string process(std::string_view text);

}  // namespace oskeline::itn::hi::measure
