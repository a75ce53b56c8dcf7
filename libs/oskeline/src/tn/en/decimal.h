// English written decimal numbers and how they are spoken: "3.14" is
// "three point one four", ".5" "point five", and a number with a scale
// word or a spaced scale letter keeps it ("1.5 million", "2.5 K"). Pure;
// any thread.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::tn::en::decimal {

// The spoken form when the whole text is one of the English written decimal numbers, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::en::decimal
