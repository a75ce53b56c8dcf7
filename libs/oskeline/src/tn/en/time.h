// English written times of day and how they are spoken: "3:05" is "three oh
// five", "3:00" "three o'clock", "10:15 pm EST" "ten fifteen PM EST",
// "1:30:05" "one hour thirty minutes and five seconds". Hours are never
// converted between the 24- and 12-hour clocks. Pure; any thread.
#pragma once

#include "libs/oskeline/src/rule.h"

#include <cstdint>
#include <string>

namespace oskeline::tn::en::time {

// The spoken form when the whole text is one of the English written times of day, else nothing.
RuleResult parse(std::string_view text);

// Hour and minute as a clock reads them; a full hour gets "o'clock" only
// when `say_oclock` is set.
std::string clock_words(std::uint32_t hour, std::uint32_t minute, bool say_oclock);

}  // namespace oskeline::tn::en::time
