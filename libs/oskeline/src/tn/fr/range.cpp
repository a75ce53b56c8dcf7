/*
 * Speaks French ranges through the shared range reader, with " a " as the spoken link. The French
 * time, measure and money parsers are passed in beside number_to_words, so a change to what they
 * accept can change ranges too.
 */
#include "libs/oskeline/src/tn/fr/range.h"

#include "libs/oskeline/src/tn/fr/measure.h"
#include "libs/oskeline/src/tn/fr/money.h"
#include "libs/oskeline/src/tn/fr/number_words.h"
#include "libs/oskeline/src/tn/fr/time.h"

namespace oskeline::tn::fr::range {

namespace {

constexpr range_rules::RangeLanguage kFrenchRange{" a ", "", number_to_words, time::parse, measure::parse, "", "", money::parse};

}  // namespace

const range_rules::RangeLanguage& language() { return kFrenchRange; }

RuleResult parse(std::string_view text) { return range_rules::read_range(text, kFrenchRange); }

}  // namespace oskeline::tn::fr::range
