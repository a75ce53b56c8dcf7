#include "libs/oskeline/src/tn/fr/telephone.h"

#include "libs/oskeline/src/tn/fr/number_words.h"

namespace oskeline::tn::fr::telephone {

namespace {

constexpr number_rules::TelephoneLanguage kFrenchTelephone{"plus ", spell_digits, U" ."};

}  // namespace

const number_rules::TelephoneLanguage& language() { return kFrenchTelephone; }

RuleResult parse(std::string_view text) { return number_rules::read_telephone(text, kFrenchTelephone); }

}  // namespace oskeline::tn::fr::telephone
