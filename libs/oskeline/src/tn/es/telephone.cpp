/*
 * Describes Spanish telephone numbers to the shared reader through one constant record of calling
 * words, postcode markers and service numbers. parse passes that record on with the text, and
 * language exposes the same one, so both work from equal data.
 */
#include "libs/oskeline/src/tn/es/telephone.h"

#include "libs/oskeline/src/tn/es/number_words.h"
#include "libs/oskeline/src/tn/number_rules.h"

namespace oskeline::tn::es::telephone {

namespace {

// Abbreviations become the unaccented "telefono", while words written in full map to themselves
// and so keep their capital and accent. Each capitalization has its own row.
constexpr number_rules::CallingWord kSpanishCallingWords[] = {
    {"Tel.", "telefono"},  {"tel.", "telefono"},  {"Tlf.", "telefono"},    {"tlf.", "telefono"},
    {"Tfno.", "telefono"}, {"tfno.", "telefono"}, {"Tel\u00E9fono", "Tel\u00E9fono"}, {"tel\u00E9fono", "tel\u00E9fono"},
    {"M\u00F3vil", "M\u00F3vil"}, {"m\u00F3vil", "m\u00F3vil"}, {"Fax", "Fax"}, {"fax", "fax"}};

// Spanish numbers of nine digits begin with 6 to 9 and are written in
// three groups of three ("912 345 678").
constexpr std::string_view kSpanishPostcodeMarkers[] = {"c\u00F3digo postal", "c\u00F3digo postal:",
                                                        "c\u00F3digo postal es", "C\u00F3digo postal", "C.P.", "CP"};
// Held as text because a leading zero belongs to the number: "091" as an integer would lose it.
constexpr std::string_view kSpanishServiceNumbers[] = {"112", "091", "092", "061", "062", "016"};
constexpr std::string_view kSpanishServiceWordsBefore[] = {"al", "Al", "el", "El"};

// Filled by position, so the order must follow TelephoneLanguage. "6789" lists the digits a
// nine-digit number may begin with.
constexpr number_rules::TelephoneLanguage kSpanishTelephone{"mas ",
                                                            spell_digits,
                                                            U" .",
                                                            "6789",
                                                            kSpanishCallingWords,
                                                            number_rules::Postcode::before_name,
                                                            {},
                                                            kSpanishPostcodeMarkers,
                                                            5,
                                                            kSpanishServiceNumbers,
                                                            kSpanishServiceWordsBefore};

}  // namespace

const number_rules::TelephoneLanguage& language() { return kSpanishTelephone; }

RuleResult parse(std::string_view text) { return number_rules::read_telephone(text, kSpanishTelephone); }

}  // namespace oskeline::tn::es::telephone
