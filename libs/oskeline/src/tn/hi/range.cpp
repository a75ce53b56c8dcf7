#include "libs/oskeline/src/tn/hi/range.h"

#include "libs/oskeline/src/tn/hi/measure.h"
#include "libs/oskeline/src/tn/hi/number_words.h"
#include "libs/oskeline/src/tn/hi/time.h"

namespace oskeline::tn::hi::range {

namespace {

// A score, told by the "से" after it ("3-1 से जीता"), says its two numbers
// one after the other.
constexpr range_rules::RangeLanguage kHindiRange{" se ", " ", year_words, time::parse, measure::parse,
                                                 "", "", nullptr, "", "", "\u0938\u0947"};

}  // namespace

const range_rules::RangeLanguage& language() { return kHindiRange; }

RuleResult parse(std::string_view text) { return range_rules::read_range(text, kHindiRange); }

}  // namespace oskeline::tn::hi::range
