/*
 * Supplies the French words for telephone numbers and leaves the recognition of the text to the
 * shared telephone reader. Digits go through spell_digits, so a zero at the start of a group is
 * spoken.
 */
#include "libs/oskeline/src/tn/fr/telephone.h"

#include "libs/oskeline/src/tn/fr/number_words.h"

namespace oskeline::tn::fr::telephone {

namespace {

// Abbreviations become the full word, while words already written out map to themselves and keep
// their capital and accents. The dotted and undotted forms are separate entries.
constexpr number_rules::CallingWord kFrenchCallingWords[] = {
    {"T\u00E9l.", "telephone"}, {"t\u00E9l.", "telephone"}, {"Tel.", "telephone"}, {"T\u00E9l", "telephone"},
    {"T\u00E9l\u00E9phone", "T\u00E9l\u00E9phone"}, {"t\u00E9l\u00E9phone", "t\u00E9l\u00E9phone"},
    {"Fax", "Fax"}, {"Portable", "Portable"}, {"portable", "portable"}};

// The short numbers of emergencies are counts in French ("le cent douze").
constexpr std::string_view kFrenchPostcodeMarkers[] = {"code postal", "code postal :", "code postal est",
                                                       "Code postal", "CP"};

constexpr number_rules::TelephoneLanguage kFrenchTelephone{
    "plus ", spell_digits, U" .", "", kFrenchCallingWords, number_rules::Postcode::before_name, {}, kFrenchPostcodeMarkers, 5};

}  // namespace

const number_rules::TelephoneLanguage& language() { return kFrenchTelephone; }

RuleResult parse(std::string_view text) { return number_rules::read_telephone(text, kFrenchTelephone); }

}  // namespace oskeline::tn::fr::telephone
