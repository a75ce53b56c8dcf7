/*
 * Supplies the Chinese words for the symbols and digits of electronic addresses and hashtags, and
 * lets the shared electronic rules do the reading.
 */
#include "libs/oskeline/src/tn/zh/electronic.h"

#include "libs/oskeline/src/tn/electronic_rules.h"
#include "libs/oskeline/src/tn/zh/number_words.h"

namespace oskeline::tn::zh::electronic {

namespace {

constexpr electronic_rules::ElectronicLanguage kChineseElectronic{
    "{} at {}",
    " dian ",
    "h t t p mao hao xie gang xie gang",
    "h t t p s mao hao xie gang xie gang",
    "mao hao",
    "xie gang",
    "gang",
    "xia hua xian",
    "bo lang hao",
    {"ling", "yi", "er", "san", "si", "wu", "liu", "qi", "ba", "jiu"},
    "jinghao"};

}  // namespace

const electronic_rules::ElectronicLanguage& language() { return kChineseElectronic; }

RuleResult parse(std::string_view text) {
  // A hashtag is tried first and borrows its word and digit names from the same settings, so both
  // readers speak digits alike.
  if (RuleResult tag = electronic_rules::read_hashtag(text, kChineseElectronic.hashtag, number_to_words, kChineseElectronic.digits)) {
    return tag;
  }
  return electronic_rules::read_electronic(text, kChineseElectronic);
}

}  // namespace oskeline::tn::zh::electronic
