// English written amounts of money and how they are spoken: "$1.50" is "one
// dollar fifty cents", "$5m" "five million dollars", "$5/hr" "five dollars
// per hour". The currency symbol stands first ("US$", "$", "€", "£", "¥",
// "₩"); signs and codes are not read. Pure; any thread.
#pragma once

#include "libs/oskeline/src/rule.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace oskeline::tn::en::money {

// The spoken form when the whole text is one of the English written amounts of money, else nothing.
RuleResult parse(std::string_view text);

// The words of a count of currency units: "and" inside the last hundred and
// before a last group below a hundred ("one thousand and five").
std::string amount_words(std::int64_t n);

// The units an amount is written per ("$50/hr"), and their words.
std::span<const std::pair<std::string_view, std::string_view>> rate_units();

}  // namespace oskeline::tn::en::money
