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

// The 71 unit symbols (exact: "KB" is a key, "kb" is not) to their spoken
// forms, built once on first use.
const UnitTable& UNITS();

// "1h 25m": one to three parts of a duration, each a count below 100 and
// its letter (h, then m or min, then s), at most one space between them; a
// part alone is hours ("2h"), minutes alone read as meters elsewhere.
// The count's words and its unit's, part after part; else nothing.
RuleResult duration(std::string_view text);
// The words of one part of a duration: "twenty five minutes".
std::string duration_part(std::int64_t count, std::string_view singular, std::string_view plural);

// The spoken form when the whole text is one of the English written measurements, else nothing.
RuleResult parse(std::string_view text);

// The same rule with its units matched among `units` (the entries of
// `UNITS` in any order); the per form still looks its unit up in `UNITS`.
RuleResult parse_with_units(std::string_view text, std::span<const std::pair<std::string_view, UnitInfo>> units);

}  // namespace oskeline::tn::en::measure
