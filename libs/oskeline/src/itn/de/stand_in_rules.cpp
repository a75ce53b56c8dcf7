// The German spoken-to-written rules still to be written: each refuses every text,
// so the dispatchers pass over it. A rule written in its module file takes
// its line out of this file.
#include "libs/oskeline/src/itn/de/cardinal.h"
#include "libs/oskeline/src/itn/de/date.h"
#include "libs/oskeline/src/itn/de/decimal.h"
#include "libs/oskeline/src/itn/de/electronic.h"
#include "libs/oskeline/src/itn/de/fraction.h"
#include "libs/oskeline/src/itn/de/measure.h"
#include "libs/oskeline/src/itn/de/money.h"
#include "libs/oskeline/src/itn/de/ordinal.h"
#include "libs/oskeline/src/itn/de/punctuation.h"
#include "libs/oskeline/src/itn/de/telephone.h"
#include "libs/oskeline/src/itn/de/time.h"
#include "libs/oskeline/src/itn/de/whitelist.h"

namespace oskeline::itn::de {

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

}  // namespace oskeline::itn::de
