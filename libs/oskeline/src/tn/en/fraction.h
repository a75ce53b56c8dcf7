// English written fractions and mixed numbers and how they are spoken:
// "3/4" is "three quarters", "2 1/2" "two and a half", "1/100" "one one
// hundredth". Pure; any thread.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::tn::en::fraction {

// The spoken form when the whole text is one of the English written fractions, else nothing.
RuleResult parse(std::string_view text);

// The words of "numerator/denominator" (the denominator may carry an
// ordinal suffix: "1/4th"); `after_whole_number` when a whole number stands
// before it, so that one half is "a half". Nothing for any other text.
RuleResult fraction_words(std::string_view text, bool after_whole_number);

}  // namespace oskeline::tn::en::fraction
