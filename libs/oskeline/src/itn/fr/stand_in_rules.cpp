// The French spoken-to-written rules still to be written: each refuses every text,
// so the dispatchers pass over it. A rule written in its module file takes
// its line out of this file.
#include "libs/oskeline/src/itn/fr/cardinal.h"
#include "libs/oskeline/src/itn/fr/date.h"
#include "libs/oskeline/src/itn/fr/decimal.h"
#include "libs/oskeline/src/itn/fr/electronic.h"
#include "libs/oskeline/src/itn/fr/fraction.h"
#include "libs/oskeline/src/itn/fr/measure.h"
#include "libs/oskeline/src/itn/fr/money.h"
#include "libs/oskeline/src/itn/fr/ordinal.h"
#include "libs/oskeline/src/itn/fr/punctuation.h"
#include "libs/oskeline/src/itn/fr/telephone.h"
#include "libs/oskeline/src/itn/fr/time.h"
#include "libs/oskeline/src/itn/fr/whitelist.h"
#include "libs/oskeline/src/itn/fr/word.h"

namespace oskeline::itn::fr {

RuleResult cardinal::parse(std::string_view) { return std::nullopt; }
std::optional<__int128> cardinal::words_to_number(std::string_view) { return std::nullopt; }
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
RuleResult word::parse(std::string_view) { return std::nullopt; }

}  // namespace oskeline::itn::fr
