#include "libs/oskeline/src/tn/fr/telephone.h"

#include "libs/oskeline/src/tn/fr/number_words.h"

namespace oskeline::tn::fr::telephone {

RuleResult parse(std::string_view text) {
  static constexpr number_rules::TelephoneLanguage kFrenchTelephone{"plus ", spell_digits};
  return number_rules::read_telephone(text, kFrenchTelephone);
}

}  // namespace oskeline::tn::fr::telephone
