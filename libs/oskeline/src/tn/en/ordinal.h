// English written ordinal numbers and how they are spoken ("22nd" is
// "twenty second"), and the ordinal reading of an integer that the fraction
// and Roman-numeral rules share. Pure; any thread.
#pragma once

#include "libs/oskeline/src/rule.h"

#include <cstdint>
#include <string>

namespace oskeline::tn::en::ordinal {

// The spoken form when the whole text is one of the English written ordinal numbers, else nothing.
RuleResult parse(std::string_view text);

// The ordinal words of an integer: `ordinalize` of its plain number words
// (0 is "zeroth", 100 "one hundredth").
std::string ordinal_words(std::int64_t n);

// Number words with their last word made ordinal ("twenty one" gives
// "twenty first"); a last word without an ordinal form gets "th" (so
// "quintillion" gives "quintillionth"). A text without words comes back
// as it is.
std::string ordinalize(std::string_view words);

}  // namespace oskeline::tn::en::ordinal
