// Spanish spoken decimal numbers and their written form.
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/src/word_table.h"

namespace oskeline::itn::es::decimal {

// The tens words of the cardinal rule, a table of the decimal rule's own.
extern const Lazy<NumberTable> TENS_MAP;

// The written form when the whole text is one of the Spanish spoken decimal
// numbers, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::itn::es::decimal
