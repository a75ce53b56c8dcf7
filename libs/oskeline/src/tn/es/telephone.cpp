#include "libs/oskeline/src/tn/es/telephone.h"

#include "libs/oskeline/src/tn/es/number_words.h"
#include "libs/oskeline/src/tn/number_rules.h"

namespace oskeline::tn::es::telephone {

namespace {

constexpr number_rules::TelephoneLanguage kSpanishTelephone{"mas ", spell_digits, U" ."};

}  // namespace

const number_rules::TelephoneLanguage& language() { return kSpanishTelephone; }

RuleResult parse(std::string_view text) { return number_rules::read_telephone(text, kSpanishTelephone); }

}  // namespace oskeline::tn::es::telephone
