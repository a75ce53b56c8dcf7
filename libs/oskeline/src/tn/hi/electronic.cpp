/*
 * Reads hashtags, e-mail and web addresses in Hindi by passing one constant record of symbol and
 * digit words to the shared rules; parse tries the hashtag before the address.
 */
#include "libs/oskeline/src/tn/hi/electronic.h"

#include "libs/oskeline/src/tn/electronic_rules.h"
#include "libs/oskeline/src/tn/hi/number_words.h"

namespace oskeline::tn::hi::electronic {

namespace {

// The digit names repeat SPOKEN_DIGITS, which is only declared extern and so cannot initialise a
// constexpr object.
constexpr electronic_rules::ElectronicLanguage kHindiElectronic{
    "{} at {}",
    " dot ",
    "h t t p colon slash slash",
    "h t t p s colon slash slash",
    "colon",
    "slash",
    "dash",
    "underscore",
    "tilde",
    {"shunya", "ek", "do", "teen", "chaar", "paanch", "chhah", "saat", "aath", "nau"},
    "hashtag"};

}  // namespace

const electronic_rules::ElectronicLanguage& language() { return kHindiElectronic; }

RuleResult parse(std::string_view text) {
  if (RuleResult tag = electronic_rules::read_hashtag(text, kHindiElectronic.hashtag, number_to_words, kHindiElectronic.digits)) {
    return tag;
  }
  return electronic_rules::read_electronic(text, kHindiElectronic);
}

}  // namespace oskeline::tn::hi::electronic
