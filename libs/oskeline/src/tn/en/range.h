// English written ranges and how they are spoken: "5-10 km" is "five to ten
// kilometers", "$5-$10" "five dollars to ten dollars", "9am-5pm" "nine AM to
// five PM", "1990-95" "nineteen ninety to ninety five", "mid-1990s" "mid
// nineteen nineties". Each side is read by the cardinal, money, time,
// measure or date rule; a telephone number ("555-1234") is no range. Pure;
// any thread.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::tn::en::range {

// The spoken form when the whole text is one of the English written ranges, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::en::range
