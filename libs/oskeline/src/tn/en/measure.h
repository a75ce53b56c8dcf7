// English written measurements and how they are spoken: "5 km" is "five
// kilometers", "10x20 m2" "ten by twenty square meters", "2.5-inch" "two
// point five inch", "5 kg/m" "five kilograms per meter". Units are matched
// byte for byte at the end of the text, longest first. Pure; any thread.
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/src/tn/units.h"

#include <span>
#include <utility>

namespace oskeline::tn::en::measure {

// The 56 unit symbols (exact: "KB" is a key, "kb" is not) to their spoken
// forms, built once on first use.
const UnitTable& UNITS();

// The spoken form when the whole text is one of the English written measurements, else nothing.
RuleResult parse(std::string_view text);

// The same rule with its units matched among `units` (the entries of
// `UNITS` in any order); the per form still looks its unit up in `UNITS`.
RuleResult parse_with_units(std::string_view text, std::span<const std::pair<std::string_view, UnitInfo>> units);

}  // namespace oskeline::tn::en::measure
