// The Spanish spoken-to-written rules still to be written: each refuses every text,
// so the dispatchers pass over it. A rule written in its module file takes
// its line out of this file.
#include "libs/oskeline/src/itn/es/cardinal.h"
#include "libs/oskeline/src/itn/es/date.h"
#include "libs/oskeline/src/itn/es/decimal.h"
#include "libs/oskeline/src/itn/es/electronic.h"
#include "libs/oskeline/src/itn/es/fraction.h"
#include "libs/oskeline/src/itn/es/measure.h"
#include "libs/oskeline/src/itn/es/money.h"
#include "libs/oskeline/src/itn/es/ordinal.h"
#include "libs/oskeline/src/itn/es/punctuation.h"
#include "libs/oskeline/src/itn/es/telephone.h"
#include "libs/oskeline/src/itn/es/time.h"
#include "libs/oskeline/src/itn/es/whitelist.h"

namespace oskeline::itn::es {

RuleResult cardinal::parse(std::string_view) { return std::nullopt; }
RuleResult date::parse(std::string_view) { return std::nullopt; }
RuleResult decimal::parse(std::string_view) { return std::nullopt; }
RuleResult electronic::parse(std::string_view) { return std::nullopt; }
RuleResult fraction::parse(std::string_view) { return std::nullopt; }
RuleResult measure::parse(std::string_view) { return std::nullopt; }
RuleResult money::parse(std::string_view) { return std::nullopt; }
RuleResult ordinal::parse(std::string_view) { return std::nullopt; }
RuleResult punctuation::parse(std::string_view) { return std::nullopt; }
RuleResult telephone::parse(std::string_view) { return std::nullopt; }
RuleResult time::parse(std::string_view) { return std::nullopt; }
RuleResult whitelist::parse(std::string_view) { return std::nullopt; }

}  // namespace oskeline::itn::es
