/*
 * Sets up the Chinese words and the time and measure readers for the shared range rules; the
 * joining word " dao " carries its own spaces and is also used by the date rules.
 */
#include "libs/oskeline/src/tn/zh/range.h"

#include "libs/oskeline/src/tn/zh/measure.h"
#include "libs/oskeline/src/tn/zh/number_words.h"
#include "libs/oskeline/src/tn/zh/time.h"

namespace oskeline::tn::zh::range {

namespace {

constexpr range_rules::RangeLanguage kChineseRange{" dao ", "", number_to_words,
                                                  time::parse, measure::parse, "\u7B2C", "di "};

}  // namespace

const range_rules::RangeLanguage& language() { return kChineseRange; }

RuleResult parse(std::string_view text) { return range_rules::read_range(text, kChineseRange); }

}  // namespace oskeline::tn::zh::range
