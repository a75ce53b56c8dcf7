/*
 * Supplies the Japanese words and the number, time, measure and money readers that the shared
 * range procedure works with. `parse` passes the text on with this constant record, and `language`
 * lends the same record to other callers.
 */
#include "libs/oskeline/src/tn/ja/range.h"

#include "libs/oskeline/src/tn/ja/measure.h"
#include "libs/oskeline/src/tn/ja/money.h"
#include "libs/oskeline/src/tn/ja/number_words.h"
#include "libs/oskeline/src/tn/ja/time.h"

namespace oskeline::tn::ja::range {

namespace {

// "3-1で" is a score; "1-1" and "3-1-1" are an address's block, lot and
// building.
constexpr range_rules::RangeLanguage kJapaneseRange{" kara ",      " tai ",       number_to_words, time::parse,
                                                  measure::parse, "\u7B2C",     "dai ",          money::parse,
                                                  " no ",         "\u3067"};

}  // namespace

const range_rules::RangeLanguage& language() { return kJapaneseRange; }

RuleResult parse(std::string_view text) { return range_rules::read_range(text, kJapaneseRange); }

}  // namespace oskeline::tn::ja::range
