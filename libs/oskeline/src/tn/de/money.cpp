/*
 * Reads German amounts of money into words. The shared money reader does the parsing, guided by
 * one constant record that holds the currency symbols, scale words, templates and three wording
 * functions. units_to_words words an amount in major and minor units, while scaleCount gives the
 * count before a word such as "million". The symbol tables point at the currency constants, so a
 * currency's names are written once however many symbols lead to it.
 */
#include "libs/oskeline/src/tn/de/money.h"

#include "libs/oskeline/src/tn/de/number_words.h"
#include "libs/oskeline/src/tn/money_rules.h"
#include "libs/oskeline/src/tn/spoken_template.h"

namespace oskeline::tn::de::money {

namespace {

// The names go singular then plural, first for the major and then for the minor unit. Only the
// pound's "penny" and "pence" differ, but both forms must be filled in because units_to_words
// picks one by count.
constexpr money_rules::Currency kGermanDollar{"dollar", "dollar", "cent", "cent"};
constexpr money_rules::Currency kGermanEuro{"euro", "euro", "cent", "cent"};
constexpr money_rules::Currency kGermanPound{"pfund", "pfund", "penny", "pence"};
constexpr money_rules::Currency kGermanYen{"yen", "yen", "sen", "sen"};

constexpr std::string_view kGermanMoneyScales[] = {"billiarden", "billiarde", "billionen", "billion", "milliarden",
                                                   "milliarde",  "millionen", "million",   "tausend"};

// Only the euro is listed as standing after the amount; dollar, pound and yen appear just in the
// table of leading symbols. The pointers stay valid because the currencies have static storage.
constexpr money_rules::CurrencySymbol kGermanTrailing[] = {{"\u20AC", &kGermanEuro}, {"EUR", &kGermanEuro}};
// The scale words as nouns are written.
constexpr money_rules::ScaleSpelling kGermanScaleSpellings[] = {
    {"Billiarden", "billiarden"}, {"Billiarde", "billiarde"}, {"Billionen", "billionen"}, {"Billion", "billion"},
    {"Milliarden", "milliarden"}, {"Milliarde", "milliarde"}, {"Millionen", "millionen"}, {"Million", "million"}};
// "1,5 Mio. €": the scale's abbreviation before the symbol.
constexpr money_rules::ScaledSymbol kGermanScaledTrailing[] = {{"Mio. \u20AC", "millionen", &kGermanEuro},
                                                               {"Mrd. \u20AC", "milliarden", &kGermanEuro},
                                                               {"Tsd. \u20AC", "tausend", &kGermanEuro}};
constexpr money_rules::CurrencySymbol kGermanLeading[] = {
    {"$", &kGermanDollar}, {"\u20AC", &kGermanEuro}, {"\u00A3", &kGermanPound}, {"\u00A5", &kGermanYen}};

// One is "ein" before every currency; other counts take the plain words.
std::string germanMajorWords(std::int64_t major) { return major == 1 ? "ein" : number_to_words(major); }

// One before a scale word is its article: "eine million".
std::string scaleCount(std::int64_t value) { return value == 1 ? "eine" : number_to_words(value); }

// Leaves out a part that is zero: with the euro, 0 and 50 give "fuenfzig cent", 3 and 0 "drei
// euro", and 2 and 50 "zwei euro und fuenfzig cent".
std::string units_to_words(std::int64_t major, std::int64_t minor, const money_rules::Currency& currency) {
  const std::string_view majorName = major == 1 ? currency.major_singular : currency.major_plural;
  const std::string_view minorName = minor == 1 ? currency.minor_singular : currency.minor_plural;
  // This case has to come first, since the next line would otherwise speak a zero amount in the
  // minor unit. Zero takes the plural name: "null euro".
  if (major == 0 && minor == 0) return fill_spoken_template("null {}", {currency.major_plural});
  if (major == 0) return fill_spoken_template("{} {}", {number_to_words(minor), minorName});
  if (minor == 0) return fill_spoken_template("{} {}", {germanMajorWords(major), majorName});
  return fill_spoken_template("{} {} und {} {}",
                              {germanMajorWords(major), majorName, number_to_words(minor), minorName});
}

// The initialisers go by position, and neighbours such as the two marks or the two templates have
// the same type, so swapping them would still compile.
constexpr money_rules::MoneyLanguage kGermanMoney{kGermanTrailing,
                                                  kGermanLeading,
                                                  kGermanMoneyScales,
                                                  money_rules::MoneySeparator::comma_else_point,
                                                  '.',
                                                  ',',
                                                  "{} {} {}",
                                                  "{} komma {} {} {}",
                                                  number_to_words,
                                                  spell_digits,
                                                  units_to_words,
                                                  kGermanScaleSpellings,
                                                  kGermanScaledTrailing,
                                                  false,
                                                  "minus ",
                                                  scaleCount};

}  // namespace

const money_rules::MoneyLanguage& language() { return kGermanMoney; }

RuleResult parse(std::string_view text) { return money_rules::read_money(text, kGermanMoney); }

}  // namespace oskeline::tn::de::money
