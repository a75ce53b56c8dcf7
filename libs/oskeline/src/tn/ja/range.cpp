#include "libs/oskeline/src/tn/ja/range.h"

#include "libs/oskeline/src/tn/ja/measure.h"
#include "libs/oskeline/src/tn/ja/money.h"
#include "libs/oskeline/src/tn/ja/number_words.h"
#include "libs/oskeline/src/tn/ja/time.h"

namespace oskeline::tn::ja::range {

namespace {

constexpr range_rules::RangeLanguage kJapaneseRange{" kara ", "", number_to_words,
                                                  time::parse, measure::parse, "\u7B2C", "dai ",
                                                  money::parse};

}  // namespace

const range_rules::RangeLanguage& language() { return kJapaneseRange; }

RuleResult parse(std::string_view text) { return range_rules::read_range(text, kJapaneseRange); }

}  // namespace oskeline::tn::ja::range
