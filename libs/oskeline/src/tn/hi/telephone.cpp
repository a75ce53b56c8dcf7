#include "libs/oskeline/src/tn/hi/telephone.h"

#include "libs/oskeline/src/tn/hi/number_words.h"
#include "libs/oskeline/src/tn/number_rules.h"

namespace oskeline::tn::hi::telephone {

namespace {

constexpr number_rules::CallingWord kHindiCallingWords[] = {
    {"\u092B\u093C\u094B\u0928", "\u092B\u093C\u094B\u0928"}, {"\u092B\u094B\u0928", "\u092B\u094B\u0928"},
    {"\u092E\u094B\u092C\u093E\u0907\u0932", "\u092E\u094B\u092C\u093E\u0907\u0932"}, {"Phone", "Phone"},
    {"Mobile", "Mobile"}, {"Tel.", "telephone"}};

constexpr number_rules::TelephoneLanguage kHindiTelephone{
    "plus ", spell_digits, U" .", "", kHindiCallingWords, number_rules::Postcode::after_name};

}  // namespace

const number_rules::TelephoneLanguage& language() { return kHindiTelephone; }

RuleResult parse(std::string_view text) { return number_rules::read_telephone(text, kHindiTelephone); }

}  // namespace oskeline::tn::hi::telephone
