#include "libs/oskeline/src/tn/de/telephone.h"

#include "libs/oskeline/src/tn/de/number_words.h"
#include "libs/oskeline/src/tn/number_rules.h"

namespace oskeline::tn::de::telephone {

namespace {

constexpr number_rules::TelephoneLanguage kGermanTelephone{"plus ", spell_digits, U" ."};

}  // namespace

const number_rules::TelephoneLanguage& language() { return kGermanTelephone; }

RuleResult parse(std::string_view text) { return number_rules::read_telephone(text, kGermanTelephone); }

}  // namespace oskeline::tn::de::telephone
