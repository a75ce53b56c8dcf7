/*
 * Supplies the German words and lists with which the shared telephone reader speaks a number.
 * Digits go through `spell_digits`, so they are named one at a time instead of being read as a
 * quantity. All the tables are bound into one constant, which `parse` passes to the reader and
 * `language` hands out by reference.
 */
#include "libs/oskeline/src/tn/de/telephone.h"

#include "libs/oskeline/src/tn/de/number_words.h"
#include "libs/oskeline/src/tn/number_rules.h"

namespace oskeline::tn::de::telephone {

namespace {

// "Tel." and "Tel" both become "telefon"; the other words map to themselves, so "Ruf" and "ruf"
// need an entry each to keep their case.
constexpr number_rules::CallingWord kGermanCallingWords[] = {
    {"Tel.", "telefon"}, {"Tel", "telefon"},   {"Telefon", "Telefon"}, {"Telefonnummer", "Telefonnummer"},
    {"Fax", "Fax"},      {"Handy", "Handy"},   {"Mobil", "Mobil"},     {"Rufnummer", "Rufnummer"},
    {"Ruf", "Ruf"},      {"ruf", "ruf"},       {"Ruft", "Ruft"},       {"ruft", "ruft"}};

constexpr std::string_view kGermanPostcodeMarkers[] = {"PLZ", "PLZ:", "PLZ ist", "Postleitzahl", "Postleitzahl:",
                                                       "Postleitzahl ist"};
constexpr std::string_view kGermanServiceNumbers[] = {"110", "112", "115", "116117"};
// "wählen" is in this list and the next, as German puts the verb on either side of the number:
// "wählen 112", "112 wählen".
constexpr std::string_view kGermanServiceWordsBefore[] = {"w\u00E4hle", "W\u00E4hle", "w\u00E4hlen", "W\u00E4hlen",
                                                          "Notruf", "Notruf:", "Notrufnummer", "unter"};
constexpr std::string_view kGermanServiceWordsAfter[] = {"w\u00E4hlen", "anrufen"};

// Values go by position, so a change to the field order of `TelephoneLanguage` must be followed
// here.
constexpr number_rules::TelephoneLanguage kGermanTelephone{"plus ",
                                                           spell_digits,
                                                           U" .",
                                                           "",
                                                           kGermanCallingWords,
                                                           number_rules::Postcode::before_name_round,
                                                           {},
                                                           kGermanPostcodeMarkers,
                                                           5,
                                                           kGermanServiceNumbers,
                                                           kGermanServiceWordsBefore,
                                                           kGermanServiceWordsAfter};

}  // namespace

const number_rules::TelephoneLanguage& language() { return kGermanTelephone; }

RuleResult parse(std::string_view text) { return number_rules::read_telephone(text, kGermanTelephone); }

}  // namespace oskeline::tn::de::telephone
