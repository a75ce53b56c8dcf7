// Hindi spoken amounts of money (पाँच सौ रुपये, दस रुपये पचास पैसे) written
// with the currency symbol and Devanagari digits inside a text. Pure; any
// thread.
#pragma once

#include "libs/oskeline/src/itn/hi/amounts.h"

namespace oskeline::itn::hi::money {

// Searched in this order.
extern const std::array<amounts::NamedSymbol, 23> HI_CURRENCIES;

// The text with every one of its spoken amounts written with its symbol.
std::string process(std::string_view text);

// Number words followed by "पैसे" or "पैसा" from `start`: the paise in
// Devanagari digits and the words covered, the paise word included.
std::optional<std::pair<std::string, std::size_t>> read_paise(cardinal::Words words, std::size_t start);

}  // namespace oskeline::itn::hi::money
