// French written measurements and how they are spoken, with the unit table
// the French measure rule reads.
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/src/tn/units.h"
#include "libs/oskeline/src/word_table.h"

namespace oskeline::tn::fr::measure {

// Unit symbols (exact: "l" and "L" are two keys) to their spoken forms,
// written without accents.
extern const Lazy<UnitTable> UNITS;

// The spoken form when the whole text is one of the French written
// measurements, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::fr::measure
