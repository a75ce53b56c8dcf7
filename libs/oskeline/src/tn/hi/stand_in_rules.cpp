// The Hindi written-to-spoken rules still to be written: each refuses every text,
// so the dispatchers pass over it. A rule written in its module file takes
// its line out of this file.
#include "libs/oskeline/src/tn/hi/date.h"
#include "libs/oskeline/src/tn/hi/electronic.h"
#include "libs/oskeline/src/tn/hi/measure.h"
#include "libs/oskeline/src/tn/hi/money.h"
#include "libs/oskeline/src/tn/hi/time.h"

namespace oskeline::tn::hi {

RuleResult date::parse(std::string_view) { return std::nullopt; }
RuleResult electronic::parse(std::string_view) { return std::nullopt; }
RuleResult measure::parse(std::string_view) { return std::nullopt; }
RuleResult money::parse(std::string_view) { return std::nullopt; }
RuleResult time::parse(std::string_view) { return std::nullopt; }

}  // namespace oskeline::tn::hi
