// The Spanish written-to-spoken rules still to be written: each refuses every text,
// so the dispatchers pass over it. A rule written in its module file takes
// its line out of this file.
#include "libs/oskeline/src/tn/es/date.h"
#include "libs/oskeline/src/tn/es/electronic.h"
#include "libs/oskeline/src/tn/es/measure.h"
#include "libs/oskeline/src/tn/es/money.h"
#include "libs/oskeline/src/tn/es/time.h"

namespace oskeline::tn::es {

RuleResult date::parse(std::string_view) { return std::nullopt; }
RuleResult electronic::parse(std::string_view) { return std::nullopt; }
RuleResult measure::parse(std::string_view) { return std::nullopt; }
RuleResult money::parse(std::string_view) { return std::nullopt; }
RuleResult time::parse(std::string_view) { return std::nullopt; }

}  // namespace oskeline::tn::es
