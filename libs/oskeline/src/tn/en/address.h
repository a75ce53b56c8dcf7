// English written street addresses and how they are spoken, with the
// street-type, compass and state tables the address rule reads.
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/src/word_table.h"

namespace oskeline::tn::en::address {

// Lower-case street-type abbreviations without a dot ("st") to street types.
extern const Lazy<TextTable> SUFFIX;
// Compass abbreviations in capitals ("NE") to directions.
extern const Lazy<TextTable> DIRECTIONAL;
// The fifty states' two-letter postal codes to their names.
extern const Lazy<TextTable> STATE;

// The spoken form when the whole text is one of the English written street
// addresses, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::en::address
