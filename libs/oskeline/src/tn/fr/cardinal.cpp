#include "libs/oskeline/src/tn/fr/cardinal.h"

#include "libs/oskeline/src/tn/fr/number_words.h"
#include "libs/oskeline/src/tn/number_rules.h"

namespace oskeline::tn::fr::cardinal {

namespace {

constexpr number_rules::CardinalLanguage kFrenchCardinal{U" ,.\u00A0", "moins ", number_to_words, false};

}  // namespace

const number_rules::CardinalLanguage& language() { return kFrenchCardinal; }

RuleResult parse(std::string_view text) { return number_rules::read_cardinal(text, kFrenchCardinal); }

}  // namespace oskeline::tn::fr::cardinal
