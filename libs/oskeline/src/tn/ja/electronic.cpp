/*
 * Gives the shared electronic rules their Japanese words for signs and digits.
 */
#include "libs/oskeline/src/tn/ja/electronic.h"

#include "libs/oskeline/src/tn/electronic_rules.h"
#include "libs/oskeline/src/tn/ja/number_words.h"

namespace oskeline::tn::ja::electronic {

namespace {

// The ten digit words stand in order from zero to nine, so a digit's value is its place in the
// list.
constexpr electronic_rules::ElectronicLanguage kJapaneseElectronic{
    "{} atto {}",
    " dotto ",
    "h t t p koron surasshu surasshu",
    "h t t p s koron surasshu surasshu",
    "koron",
    "surasshu",
    "haifun",
    "anda baa",
    "chiruda",
    {"zero", "ichi", "ni", "san", "yon", "go", "roku", "nana", "hachi", "kyuu"},
    "hasshutagu"};

}  // namespace

const electronic_rules::ElectronicLanguage& language() { return kJapaneseElectronic; }

RuleResult parse(std::string_view text) {
  // A hashtag is tried before the general reader, and it needs both the number words and the digit
  // words.
  if (RuleResult tag = electronic_rules::read_hashtag(text, kJapaneseElectronic.hashtag, number_to_words, kJapaneseElectronic.digits)) {
    return tag;
  }
  return electronic_rules::read_electronic(text, kJapaneseElectronic);
}

}  // namespace oskeline::tn::ja::electronic
