// Japanese written measurements and how they are spoken, with the unit table
// the Japanese measure rule reads.
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/src/tn/measure_rules.h"
#include "libs/oskeline/src/tn/units.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace oskeline::tn::ja::measure {

// The marks and words this rule reads numbers with, which the grammar builder reads too.
const measure_rules::MeasureLanguage& language();

// Unit symbols (exact: "l" and "L" are two keys) to their spoken forms,
// built once on first use.
const SpokenUnitTable& UNITS();

// The counters read before the table's units ("人", "時間") and the word a
// decimal count takes before them; the grammar builder reads them too.
std::vector<std::pair<std::string_view, SpokenUnit>> counters();
// The number words of a count before one of those counters, the last word
// in the counter's form ("104" before "人" is "hyaku yo"); nothing for a
// word that is no counter. The one and two of "人" are words of their own.
std::optional<std::string> count_words(std::int64_t value, std::string_view counter);

// The spoken form when the whole text is one of the Japanese written measurements, else nothing.
RuleResult parse(std::string_view text);

// The same rule with its units matched among `units` (the entries of
// `UNITS` in any order).
RuleResult parse_with_units(std::string_view text, std::span<const std::pair<std::string_view, SpokenUnit>> units);

}  // namespace oskeline::tn::ja::measure
