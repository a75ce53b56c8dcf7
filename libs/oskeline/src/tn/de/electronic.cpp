/*
 * Reads German hashtags, e-mail addresses and web addresses into words. parse offers the text to
 * the hashtag reader first and passes it to the address reader only when that finds nothing; both
 * take their words from one constant record.
 */
#include "libs/oskeline/src/tn/de/electronic.h"

#include "libs/oskeline/src/tn/electronic_rules.h"
#include "libs/oskeline/src/tn/de/number_words.h"

namespace oskeline::tn::de::electronic {

namespace {

// The ten digit words are in numeric order, from "null" for 0 to "neun" for 9.
constexpr electronic_rules::ElectronicLanguage kGermanElectronic{
    "{} at {}",
    " punkt ",
    "h t t p doppelpunkt schraegstrich schraegstrich",
    "h t t p s doppelpunkt schraegstrich schraegstrich",
    "doppelpunkt",
    "schraegstrich",
    "bindestrich",
    "unterstrich",
    "tilde",
    {"null", "eins", "zwei", "drei", "vier", "fuenf", "sechs", "sieben", "acht", "neun"},
    "hashtag"};

}  // namespace

const electronic_rules::ElectronicLanguage& language() { return kGermanElectronic; }

RuleResult parse(std::string_view text) {
  if (RuleResult tag = electronic_rules::read_hashtag(text, kGermanElectronic.hashtag, number_to_words, kGermanElectronic.digits)) {
    return tag;
  }
  return electronic_rules::read_electronic(text, kGermanElectronic);
}

}  // namespace oskeline::tn::de::electronic
