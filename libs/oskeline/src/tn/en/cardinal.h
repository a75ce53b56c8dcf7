// English written cardinal numbers and how they are spoken: "1234" and
// "1,234" are read as numbers with "and" ("one thousand two hundred and
// thirty four"), "-12345" as a negative number, and "007" or "12345" digit
// by digit. Commas only separate thousands ("1,2,3" is no number). Pure;
// any thread.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::tn::en::cardinal {

// The spoken form when the whole text is one of the English written cardinal numbers, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::en::cardinal
