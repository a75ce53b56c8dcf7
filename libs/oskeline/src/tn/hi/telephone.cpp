#include "libs/oskeline/src/tn/hi/telephone.h"

#include "libs/oskeline/src/tn/hi/number_words.h"
#include "libs/oskeline/src/tn/number_rules.h"

namespace oskeline::tn::hi::telephone {

namespace {

constexpr number_rules::TelephoneLanguage kHindiTelephone{"plus ", spell_digits, U" ."};

}  // namespace

const number_rules::TelephoneLanguage& language() { return kHindiTelephone; }

RuleResult parse(std::string_view text) { return number_rules::read_telephone(text, kHindiTelephone); }

}  // namespace oskeline::tn::hi::telephone
