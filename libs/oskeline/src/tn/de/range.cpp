/*
 * Reads German ranges by handing the shared range reader one constant table of joining words and
 * of this language's year, time, measure and money readings.
 */
#include "libs/oskeline/src/tn/de/range.h"

#include "libs/oskeline/src/tn/de/measure.h"
#include "libs/oskeline/src/tn/de/money.h"
#include "libs/oskeline/src/tn/de/number_words.h"
#include "libs/oskeline/src/tn/de/time.h"

namespace oskeline::tn::de::range {

namespace {

// Filled by position; the joining words bring their own spaces.
constexpr range_rules::RangeLanguage kGermanRange{" bis ", " zu ", year_words, time::parse, measure::parse, "", "", money::parse};

}  // namespace

const range_rules::RangeLanguage& language() { return kGermanRange; }

RuleResult parse(std::string_view text) { return range_rules::read_range(text, kGermanRange); }

}  // namespace oskeline::tn::de::range
