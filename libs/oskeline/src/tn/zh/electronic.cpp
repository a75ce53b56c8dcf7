#include "libs/oskeline/src/tn/zh/electronic.h"

#include "libs/oskeline/src/tn/electronic_rules.h"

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
    {"ling", "yi", "er", "san", "si", "wu", "liu", "qi", "ba", "jiu"}};

}  // namespace

const electronic_rules::ElectronicLanguage& language() { return kChineseElectronic; }

RuleResult parse(std::string_view text) { return electronic_rules::read_electronic(text, kChineseElectronic); }

}  // namespace oskeline::tn::zh::electronic
