#include "libs/oskeline/src/tn/es/cardinal.h"

#include "libs/oskeline/src/tn/es/number_words.h"
#include "libs/oskeline/src/tn/number_rules.h"

namespace oskeline::tn::es::cardinal {

namespace {

constexpr number_rules::CardinalLanguage kSpanishCardinal{U" ,.\u00A0", "menos ", number_to_words, false};

}  // namespace

const number_rules::CardinalLanguage& language() { return kSpanishCardinal; }

RuleResult parse(std::string_view text) { return number_rules::read_cardinal(text, kSpanishCardinal); }

}  // namespace oskeline::tn::es::cardinal
