// The English written-to-spoken rules still to be written: each refuses every text,
// so the dispatchers pass over it. A rule written in its module file takes
// its line out of this file.
#include "libs/oskeline/src/tn/en/address.h"
#include "libs/oskeline/src/tn/en/electronic.h"
#include "libs/oskeline/src/tn/en/serial.h"
#include "libs/oskeline/src/tn/en/telephone.h"
#include "libs/oskeline/src/tn/en/word.h"

namespace oskeline::tn::en {

RuleResult address::parse(std::string_view) { return std::nullopt; }
RuleResult electronic::parse(std::string_view) { return std::nullopt; }
RuleResult serial::parse(std::string_view) { return std::nullopt; }
RuleResult telephone::parse(std::string_view) { return std::nullopt; }
RuleResult word::parse(std::string_view) { return std::nullopt; }

}  // namespace oskeline::tn::en
