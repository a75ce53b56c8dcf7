/*
 * Sets out the data by which Hindi text is searched for telephone numbers, and leaves the reading
 * itself to `number_rules`. The word lists and number lists are gathered in one constant,
 * `kHindiTelephone`. `parse` passes that constant to `read_telephone`, and `language` lends the
 * same object to other callers, so both work from one set of words. Nothing here changes after
 * compilation.
 */
#include "libs/oskeline/src/tn/hi/telephone.h"

#include "libs/oskeline/src/tn/hi/number_words.h"
#include "libs/oskeline/src/tn/number_rules.h"

namespace oskeline::tn::hi::telephone {

namespace {

// The second string repeats the first except for "Tel.", which becomes "telephone". The Devanagari
// word for phone stands twice because it is written both with and without the dot below its first
// letter, and the two spellings differ in their bytes.
constexpr number_rules::CallingWord kHindiCallingWords[] = {
    {"\u092B\u093C\u094B\u0928", "\u092B\u093C\u094B\u0928"}, {"\u092B\u094B\u0928", "\u092B\u094B\u0928"},
    {"\u092E\u094B\u092C\u093E\u0907\u0932", "\u092E\u094B\u092C\u093E\u0907\u0932"}, {"Phone", "Phone"},
    {"Mobile", "Mobile"}, {"Tel.", "telephone"}};

// Spellings with a space, without one, with a colon and in several letter cases are entries of
// their own.
constexpr std::string_view kHindiPostcodeMarkers[] = {"\u092A\u093F\u0928 \u0915\u094B\u0921", "\u092A\u093F\u0928 \u0915\u094B\u0921:",
                                                      "\u092A\u093F\u0928\u0915\u094B\u0921", "PIN code", "Pin code", "PIN Code"};
constexpr std::string_view kHindiServiceNumbers[] = {"100", "101", "102", "108", "112", "181", "1098"};
constexpr std::string_view kHindiServiceWordsBefore[] = {"\u0921\u093E\u092F\u0932"};
// Hindi puts "पर" after the number, as in "112 पर कॉल", so these phrases follow the number while
// "डायल" in the list above comes before it.
constexpr std::string_view kHindiServiceWordsAfter[] = {"\u092A\u0930 \u0915\u0949\u0932", "\u092A\u0930 \u092B\u093C\u094B\u0928",
                                                        "\u092A\u0930 \u092B\u094B\u0928"};

// The values are matched to fields by position alone. Several neighbouring lists hold the same
// kind of element, so a swapped pair may still compile; keep the order of `TelephoneLanguage` when
// adding or moving one.
constexpr number_rules::TelephoneLanguage kHindiTelephone{"plus ",
                                                          spell_digits,
                                                          U" .",
                                                          "",
                                                          kHindiCallingWords,
                                                          number_rules::Postcode::after_name,
                                                          {},
                                                          kHindiPostcodeMarkers,
                                                          6,
                                                          kHindiServiceNumbers,
                                                          kHindiServiceWordsBefore,
                                                          kHindiServiceWordsAfter,
                                                          // Indian mobile numbers begin with 6 to 9.
                                                          "6789"};

}  // namespace

const number_rules::TelephoneLanguage& language() { return kHindiTelephone; }

RuleResult parse(std::string_view text) { return number_rules::read_telephone(text, kHindiTelephone); }

}  // namespace oskeline::tn::hi::telephone
