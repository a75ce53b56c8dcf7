/*
 * Speaks hashtags and electronic text such as addresses in Spanish, with the marks and digits
 * named from one table.
 */
#include "libs/oskeline/src/tn/es/electronic.h"

#include "libs/oskeline/src/tn/electronic_rules.h"
#include "libs/oskeline/src/tn/es/number_words.h"

namespace oskeline::tn::es::electronic {

namespace {

// The values are matched to fields by position, and the digit words run from zero to nine.
constexpr electronic_rules::ElectronicLanguage kSpanishElectronic{
    "{} arroba {}",
    " punto ",
    "h t t p dos puntos barra barra",
    "h t t p s dos puntos barra barra",
    "dos puntos",
    "barra",
    "guion",
    "guion bajo",
    "tilde",
    {"cero", "uno", "dos", "tres", "cuatro", "cinco", "seis", "siete", "ocho", "nueve"},
    "hashtag"};

}  // namespace

const electronic_rules::ElectronicLanguage& language() { return kSpanishElectronic; }

RuleResult parse(std::string_view text) {
  // Hashtags go first; only their reader is also given number_to_words.
  if (RuleResult tag = electronic_rules::read_hashtag(text, kSpanishElectronic.hashtag, number_to_words, kSpanishElectronic.digits)) {
    return tag;
  }
  return electronic_rules::read_electronic(text, kSpanishElectronic);
}

}  // namespace oskeline::tn::es::electronic
