/*
 * Supplies the Spanish side of reading money: one constant record of currencies, scale words,
 * templates and wording functions, which parse hands to the shared money reader and language
 * exposes to other callers. The wording functions start from number_to_words and then fit a final
 * "uno" to the noun behind it, through apocope for masculine names and cardinal::feminine for a
 * currency flagged feminine. Currency names are kept without accents, like the number words they
 * are joined to.
 */
#include "libs/oskeline/src/tn/es/money.h"

#include "libs/oskeline/src/tn/es/cardinal.h"
#include "libs/oskeline/src/tn/es/number_words.h"
#include "libs/oskeline/src/tn/money_rules.h"
#include "libs/oskeline/src/tn/spoken_template.h"

namespace oskeline::tn::es::money {

namespace {

constexpr money_rules::Currency kSpanishDollar{"dolar", "dolares", "centavo", "centavos"};
constexpr money_rules::Currency kSpanishEuro{"euro", "euros", "centimo", "centimos"};
// The closing true marks the major unit as feminine. units_to_words does not apply it to the minor
// unit, so "penique" still takes a masculine count.
constexpr money_rules::Currency kSpanishPound{"libra", "libras", "penique", "peniques", true};
constexpr money_rules::Currency kSpanishYen{"yen", "yenes", "sen", "sen"};

// A longer form stands before any shorter one that begins it: with "mil" first, a search in order
// would stop there inside "mil millones".
constexpr std::string_view kSpanishMoneyScales[] = {"billones", "billon", "mil millones", "millones", "millon", "mil"};

// The scale words as written, with their accent.
constexpr money_rules::ScaleSpelling kSpanishScaleSpellings[] = {{"mill\u00F3n", "millon"}, {"bill\u00F3n", "billon"}};

constexpr money_rules::CurrencySymbol kSpanishTrailing[] = {{"\u20AC", &kSpanishEuro}, {"EUR", &kSpanishEuro}};
constexpr money_rules::CurrencySymbol kSpanishLeading[] = {
    {"$", &kSpanishDollar}, {"\u20AC", &kSpanishEuro}, {"\u00A3", &kSpanishPound}, {"\u00A5", &kSpanishYen}};

std::string spanishMajorWords(std::int64_t major, const money_rules::Currency& currency) {
  if (currency.feminine) return cardinal::feminine(number_to_words(major));
  return apocope(number_to_words(major));
}

// "un millón", "veintiún millones".
std::string scaleCount(std::int64_t value) { return apocope(number_to_words(value)); }

// Only exactly 1 takes a singular name, so 0 takes the plural. A zero part is left out unless both
// are zero: 0 and 50 give "cincuenta centavos", 1 and 0 "un dolar", 1 and 21 "un dolar con
// veintiun centavos".
std::string units_to_words(std::int64_t major, std::int64_t minor, const money_rules::Currency& currency) {
  const std::string_view majorName = major == 1 ? currency.major_singular : currency.major_plural;
  const std::string_view minorName = minor == 1 ? currency.minor_singular : currency.minor_plural;
  // Must come before the test of major alone, which would turn 0 and 0 into "cero centavos"
  // instead of "cero dolares".
  if (major == 0 && minor == 0) return fill_spoken_template("cero {}", {currency.major_plural});
  if (major == 0) return fill_spoken_template("{} {}", {apocope(number_to_words(minor)), minorName});
  if (minor == 0) return fill_spoken_template("{} {}", {spanishMajorWords(major, currency), majorName});
  return fill_spoken_template(
      "{} {} con {} {}", {spanishMajorWords(major, currency), majorName, apocope(number_to_words(minor)), minorName});
}

// The members are filled by position, so a change of order in MoneyLanguage has to be followed
// here.
constexpr money_rules::MoneyLanguage kSpanishMoney{kSpanishTrailing,
                                                   kSpanishLeading,
                                                   kSpanishMoneyScales,
                                                   money_rules::MoneySeparator::comma_else_point,
                                                   '.',
                                                   ',',
                                                   "{} {} de {}",
                                                   "{} coma {} {} de {}",
                                                   number_to_words,
                                                   spell_digits,
                                                   units_to_words,
                                                   kSpanishScaleSpellings,
                                                   {},
                                                   false,
                                                   "menos ",
                                                   scaleCount};

}  // namespace

std::string apocope(std::string words) {
  if (words == "uno") return "un";
  if (words.ends_with(" uno") || words.ends_with("iuno")) words.pop_back();
  return words;
}

const money_rules::MoneyLanguage& language() { return kSpanishMoney; }

RuleResult parse(std::string_view text) { return money_rules::read_money(text, kSpanishMoney); }

}  // namespace oskeline::tn::es::money
