/*
 * Reads amounts of money in Hindi by passing the text to the shared money rules with one constant
 * record. That record ties together the currency symbols, the scale words, the templates and three
 * functions, among them units_to_words, which the rules reach only through the record. language
 * hands out the same record, so other users get the same settings as parse.
 */
#include "libs/oskeline/src/tn/hi/money.h"

#include "libs/oskeline/src/tn/hi/number_words.h"
#include "libs/oskeline/src/tn/money_rules.h"
#include "libs/oskeline/src/tn/spoken_template.h"

namespace oskeline::tn::hi::money {

namespace {

// The order is major singular, major plural, minor singular, minor plural; units_to_words picks
// among them by count.
constexpr money_rules::Currency kHindiRupee{"rupaya", "rupaye", "paisa", "paise"};
constexpr money_rules::Currency kHindiDollar{"dollar", "dollar", "cent", "cents"};
constexpr money_rules::Currency kHindiEuro{"euro", "euro", "cent", "cents"};
constexpr money_rules::Currency kHindiPound{"pound", "pound", "penny", "pence"};
constexpr money_rules::Currency kHindiYen{"yen", "yen", "sen", "sen"};

// The spoken side of kHindiScaleSpellings uses these same words, so a change to one here has to be
// made there too.
constexpr std::string_view kHindiMoneyScales[] = {"crore", "lakh", "hazaar"};
// With the nukta as one character or as a mark after its letter.
constexpr money_rules::ScaleSpelling kHindiScaleSpellings[] = {
    {"\u0915\u0930\u094B\u095C", "crore"}, {"\u0915\u0930\u094B\u0921\u093C", "crore"},
    {"\u0932\u093E\u0916", "lakh"},         {"\u0939\u095B\u093E\u0930", "hazaar"},
    {"\u0939\u091C\u093C\u093E\u0930", "hazaar"}, {"\u0939\u091C\u093E\u0930", "hazaar"}};

// The entries point at the currency constants above, which works in a constexpr table because
// those have static storage.
constexpr money_rules::CurrencySymbol kHindiTrailing[] = {
    {"\u20B9", &kHindiRupee}, {"INR", &kHindiRupee}, {"\u20AC", &kHindiEuro}, {"EUR", &kHindiEuro}};
constexpr money_rules::CurrencySymbol kHindiLeading[] = {{"\u20B9", &kHindiRupee}, {"Rs", &kHindiRupee, true},
                                                         {"$", &kHindiDollar},     {"\u20AC", &kHindiEuro},
                                                         {"\u00A3", &kHindiPound}, {"\u00A5", &kHindiYen}};

// Leaves out a part that is zero, and joins two parts with "aur". In rupees, 5 and 50 give "paanch
// rupaye aur pachaas paise", while 0 and 1 give just "ek paisa".
std::string units_to_words(std::int64_t major, std::int64_t minor, const money_rules::Currency& currency) {
  // Only a count of exactly 1 takes the singular, so zero goes with the plural: "shunya rupaye".
  const std::string_view majorName = major == 1 ? currency.major_singular : currency.major_plural;
  const std::string_view minorName = minor == 1 ? currency.minor_singular : currency.minor_plural;
  if (major == 0 && minor == 0) return fill_spoken_template("shunya {}", {currency.major_plural});
  if (major == 0) return fill_spoken_template("{} {}", {number_to_words(minor), minorName});
  if (minor == 0) return fill_spoken_template("{} {}", {number_to_words(major), majorName});
  return fill_spoken_template("{} {} aur {} {}",
                              {number_to_words(major), majorName, number_to_words(minor), minorName});
}

// The comma is no Hindi decimal separator: its digits join the whole units.
constexpr money_rules::MoneyLanguage kHindiMoney{kHindiTrailing,
                                                 kHindiLeading,
                                                 kHindiMoneyScales,
                                                 money_rules::MoneySeparator::point_only,
                                                 '\0',
                                                 '\0',
                                                 "{} {} {}",
                                                 "{} dashmlav {} {} {}",
                                                 number_to_words,
                                                 spell_digits,
                                                 units_to_words,
                                                 kHindiScaleSpellings};

}  // namespace

const money_rules::MoneyLanguage& language() { return kHindiMoney; }

RuleResult parse(std::string_view text) { return money_rules::read_money(text, kHindiMoney); }

}  // namespace oskeline::tn::hi::money
