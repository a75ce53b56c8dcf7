// The English spoken-to-written rules still to be written: each refuses every text,
// so the dispatchers pass over it. A rule written in its module file takes
// its line out of this file.
#include "libs/oskeline/src/itn/en/cardinal.h"
#include "libs/oskeline/src/itn/en/date.h"
#include "libs/oskeline/src/itn/en/decimal.h"
#include "libs/oskeline/src/itn/en/electronic.h"
#include "libs/oskeline/src/itn/en/measure.h"
#include "libs/oskeline/src/itn/en/money.h"
#include "libs/oskeline/src/itn/en/ordinal.h"
#include "libs/oskeline/src/itn/en/punctuation.h"
#include "libs/oskeline/src/itn/en/telephone.h"
#include "libs/oskeline/src/itn/en/time.h"
#include "libs/oskeline/src/itn/en/whitelist.h"
#include "libs/oskeline/src/itn/en/word.h"

namespace oskeline::itn::en {

RuleResult cardinal::parse(std::string_view) { return std::nullopt; }
RuleResult cardinal::parse_aviation(std::string_view) { return std::nullopt; }
std::optional<__int128> cardinal::words_to_number(std::string_view) { return std::nullopt; }
std::optional<__int128> cardinal::words_to_number_aviation(std::string_view) { return std::nullopt; }
RuleResult date::parse(std::string_view) { return std::nullopt; }
RuleResult decimal::parse(std::string_view) { return std::nullopt; }
RuleResult electronic::parse(std::string_view) { return std::nullopt; }
RuleResult measure::parse(std::string_view) { return std::nullopt; }
RuleResult money::parse(std::string_view) { return std::nullopt; }
RuleResult ordinal::parse(std::string_view) { return std::nullopt; }
RuleResult punctuation::parse(std::string_view) { return std::nullopt; }
RuleResult telephone::parse(std::string_view) { return std::nullopt; }
RuleResult time::parse(std::string_view) { return std::nullopt; }
RuleResult whitelist::parse(std::string_view) { return std::nullopt; }
RuleResult word::parse(std::string_view) { return std::nullopt; }

}  // namespace oskeline::itn::en
