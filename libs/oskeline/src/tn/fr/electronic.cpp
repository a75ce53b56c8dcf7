/*
 * Supplies the French words for hashtags and electronic text such as addresses, and hands the text
 * to the shared readers. A hashtag is tried first and its result ends the search; anything else
 * goes to the general reader with the same word set.
 */
#include "libs/oskeline/src/tn/fr/electronic.h"

#include "libs/oskeline/src/tn/electronic_rules.h"
#include "libs/oskeline/src/tn/fr/number_words.h"

namespace oskeline::tn::fr::electronic {

namespace {

// The letters of "h t t p" stand apart so that they are spoken one by one.
constexpr electronic_rules::ElectronicLanguage kFrenchElectronic{
    "{} arobase {}",
    " point ",
    "h t t p deux-points barre oblique barre oblique",
    "h t t p s deux-points barre oblique barre oblique",
    "deux-points",
    "barre oblique",
    "tiret",
    "tiret bas",
    "tilde",
    {"zero", "un", "deux", "trois", "quatre", "cinq", "six", "sept", "huit", "neuf"},
    "hashtag"};

}  // namespace

const electronic_rules::ElectronicLanguage& language() { return kFrenchElectronic; }

RuleResult parse(std::string_view text) {
  if (RuleResult tag = electronic_rules::read_hashtag(text, kFrenchElectronic.hashtag, number_to_words, kFrenchElectronic.digits)) {
    return tag;
  }
  return electronic_rules::read_electronic(text, kFrenchElectronic);
}

}  // namespace oskeline::tn::fr::electronic
