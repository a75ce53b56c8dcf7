/*
 * Pairs the shared range reader with one constant Spanish record: the text " a ", the number
 * wording function, and the parse functions for times, measures and money, called through
 * pointers.
 */
#include "libs/oskeline/src/tn/es/range.h"

#include "libs/oskeline/src/tn/es/measure.h"
#include "libs/oskeline/src/tn/es/money.h"
#include "libs/oskeline/src/tn/es/number_words.h"
#include "libs/oskeline/src/tn/es/time.h"

namespace oskeline::tn::es::range {

namespace {

constexpr range_rules::RangeLanguage kSpanishRange{" a ", "", number_to_words, time::parse, measure::parse, "", "", money::parse};

}  // namespace

const range_rules::RangeLanguage& language() { return kSpanishRange; }

RuleResult parse(std::string_view text) { return range_rules::read_range(text, kSpanishRange); }

}  // namespace oskeline::tn::es::range
