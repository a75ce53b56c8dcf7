#include "libs/oskeline/src/tn/ja/electronic.h"

#include "libs/oskeline/src/tn/electronic_rules.h"

namespace oskeline::tn::ja::electronic {

namespace {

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
    {"zero", "ichi", "ni", "san", "yon", "go", "roku", "nana", "hachi", "kyuu"}};

}  // namespace

const electronic_rules::ElectronicLanguage& language() { return kJapaneseElectronic; }

RuleResult parse(std::string_view text) { return electronic_rules::read_electronic(text, kJapaneseElectronic); }

}  // namespace oskeline::tn::ja::electronic
