#include "libs/oskeline/src/tn/hi/telephone.h"

#include "libs/oskeline/src/tn/hi/number_words.h"
#include "libs/oskeline/src/tn/number_rules.h"

namespace oskeline::tn::hi::telephone {

RuleResult parse(std::string_view text) {
  static constexpr number_rules::TelephoneLanguage kHindiTelephone{"plus ", spell_digits};
  return number_rules::read_telephone(text, kHindiTelephone);
}

}  // namespace oskeline::tn::hi::telephone
