// The English written-to-spoken rules still to be written: each refuses every text,
// so the dispatchers pass over it. A rule written in its module file takes
// its line out of this file.
#include "libs/oskeline/src/tn/en/address.h"
#include "libs/oskeline/src/tn/en/date.h"
#include "libs/oskeline/src/tn/en/electronic.h"
#include "libs/oskeline/src/tn/en/math.h"
#include "libs/oskeline/src/tn/en/measure.h"
#include "libs/oskeline/src/tn/en/money.h"
#include "libs/oskeline/src/tn/en/range.h"
#include "libs/oskeline/src/tn/en/roman.h"
#include "libs/oskeline/src/tn/en/serial.h"
#include "libs/oskeline/src/tn/en/telephone.h"
#include "libs/oskeline/src/tn/en/time.h"
#include "libs/oskeline/src/tn/en/whitelist.h"
#include "libs/oskeline/src/tn/en/word.h"

namespace oskeline::tn::en {

RuleResult address::parse(std::string_view) { return std::nullopt; }
RuleResult date::parse(std::string_view) { return std::nullopt; }
RuleResult electronic::parse(std::string_view) { return std::nullopt; }
RuleResult math::parse(std::string_view) { return std::nullopt; }
RuleResult measure::parse(std::string_view) { return std::nullopt; }
RuleResult money::parse(std::string_view) { return std::nullopt; }
RuleResult range::parse(std::string_view) { return std::nullopt; }
RuleResult roman::parse(std::string_view) { return std::nullopt; }
RuleResult serial::parse(std::string_view) { return std::nullopt; }
RuleResult telephone::parse(std::string_view) { return std::nullopt; }
RuleResult time::parse(std::string_view) { return std::nullopt; }
RuleResult whitelist::parse(std::string_view) { return std::nullopt; }
RuleResult word::parse(std::string_view) { return std::nullopt; }

}  // namespace oskeline::tn::en
