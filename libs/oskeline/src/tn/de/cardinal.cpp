#include "libs/oskeline/src/tn/de/cardinal.h"

#include "libs/oskeline/src/tn/de/number_words.h"
#include "libs/oskeline/src/tn/number_rules.h"

namespace oskeline::tn::de::cardinal {

namespace {

constexpr number_rules::CardinalLanguage kGermanCardinal{U" .\u00A0", "minus ", number_to_words, false};

}  // namespace

const number_rules::CardinalLanguage& language() { return kGermanCardinal; }

RuleResult parse(std::string_view text) { return number_rules::read_cardinal(text, kGermanCardinal); }

}  // namespace oskeline::tn::de::cardinal
