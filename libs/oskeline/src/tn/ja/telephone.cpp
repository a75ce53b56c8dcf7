/*
 * Reads telephone numbers through the shared procedure, giving it the Japanese word for a plus
 * sign and the digit speller, so digits are spoken one by one.
 */
#include "libs/oskeline/src/tn/ja/telephone.h"

#include "libs/oskeline/src/tn/ja/number_words.h"
#include "libs/oskeline/src/tn/number_rules.h"

namespace oskeline::tn::ja::telephone {

namespace {

constexpr number_rules::TelephoneLanguage kJapaneseTelephone{"purasu ", spell_digits, U" ."};

}  // namespace

const number_rules::TelephoneLanguage& language() { return kJapaneseTelephone; }

RuleResult parse(std::string_view text) { return number_rules::read_telephone(text, kJapaneseTelephone); }

}  // namespace oskeline::tn::ja::telephone
