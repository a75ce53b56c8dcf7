#include "libs/oskeline/src/tn/de/telephone.h"

#include "libs/oskeline/src/tn/de/number_words.h"
#include "libs/oskeline/src/tn/number_rules.h"

namespace oskeline::tn::de::telephone {

namespace {

constexpr number_rules::CallingWord kGermanCallingWords[] = {
    {"Tel.", "telefon"}, {"Tel", "telefon"},   {"Telefon", "Telefon"}, {"Telefonnummer", "Telefonnummer"},
    {"Fax", "Fax"},      {"Handy", "Handy"},   {"Mobil", "Mobil"},     {"Rufnummer", "Rufnummer"},
    {"Ruf", "Ruf"},      {"ruf", "ruf"},       {"Ruft", "Ruft"},       {"ruft", "ruft"}};

constexpr number_rules::TelephoneLanguage kGermanTelephone{
    "plus ", spell_digits, U" .", "", kGermanCallingWords, number_rules::Postcode::before_name_round};

}  // namespace

const number_rules::TelephoneLanguage& language() { return kGermanTelephone; }

RuleResult parse(std::string_view text) { return number_rules::read_telephone(text, kGermanTelephone); }

}  // namespace oskeline::tn::de::telephone
