// The Japanese written-to-spoken rules still to be written: each refuses every text,
// so the dispatchers pass over it. A rule written in its module file takes
// its line out of this file.
#include "libs/oskeline/src/tn/ja/date.h"
#include "libs/oskeline/src/tn/ja/electronic.h"
#include "libs/oskeline/src/tn/ja/measure.h"
#include "libs/oskeline/src/tn/ja/money.h"
#include "libs/oskeline/src/tn/ja/time.h"

namespace oskeline::tn::ja {

RuleResult date::parse(std::string_view) { return std::nullopt; }
RuleResult electronic::parse(std::string_view) { return std::nullopt; }
RuleResult measure::parse(std::string_view) { return std::nullopt; }
RuleResult money::parse(std::string_view) { return std::nullopt; }
RuleResult time::parse(std::string_view) { return std::nullopt; }

}  // namespace oskeline::tn::ja
