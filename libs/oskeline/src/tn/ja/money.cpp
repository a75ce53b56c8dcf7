/*
 * Supplies the Japanese side of the shared money procedure: currency names, symbols, scale words
 * and templates gathered in one constant record. `parse` hands the text and that record to
 * `read_money`, which finds the symbol and the amount, then calls back into `units_to_words` here
 * with the two counts. Everything is constant, so no call depends on an earlier one.
 */
#include "libs/oskeline/src/tn/ja/money.h"

#include "libs/oskeline/src/tn/ja/number_words.h"
#include "libs/oskeline/src/tn/money_rules.h"
#include "libs/oskeline/src/tn/spoken_template.h"

namespace oskeline::tn::ja::money {

namespace {

// Japanese names have no plural; the yen has no minor unit.
constexpr money_rules::Currency kJapaneseYen{"en", "en", "", ""};
constexpr money_rules::Currency kJapaneseDollar{"doru", "doru", "sento", "sento"};
constexpr money_rules::Currency kJapaneseEuro{"yuuro", "yuuro", "sento", "sento"};
constexpr money_rules::Currency kJapanesePound{"pondo", "pondo", "pensu", "pensu"};

// Matched as suffixes of the amount after a leading symbol: "$5 man" reads "go man doru".
constexpr std::string_view kJapaneseMoneyScales[] = {"oku", "man"};

constexpr money_rules::CurrencySymbol kJapaneseTrailing[] = {{"\u5186", &kJapaneseYen}};
constexpr money_rules::CurrencySymbol kJapaneseLeading[] = {
    {"\u00A5", &kJapaneseYen}, {"$", &kJapaneseDollar}, {"\u20AC", &kJapaneseEuro}, {"\u00A3", &kJapanesePound}};

// Leaves out a count of zero where the other count can be spoken: 3 and 50 dollars read "san doru
// go juu sento", 0 and 50 only "go juu sento", 0 and 0 "zero doru".
std::string units_to_words(std::int64_t major, std::int64_t minor, const money_rules::Currency& currency) {
  const std::string_view name = currency.major_singular;
  // The yen's empty minor name ends here, so the branches below can rely on a minor name.
  if (currency.minor_singular.empty() || minor == 0) {
    if (major == 0) return fill_spoken_template("zero {}", {name});
    return fill_spoken_template("{} {}", {number_to_words(major), name});
  }
  if (major == 0) return fill_spoken_template("{} {}", {number_to_words(minor), currency.minor_singular});
  return fill_spoken_template("{} {} {} {}",
                              {number_to_words(major), name, number_to_words(minor), currency.minor_singular});
}

// Filled by position, so the order must follow the fields of `MoneyLanguage`. The comma groups
// thousands; "$1.5 oku" takes the second template and reads "ichi ten go oku doru".
constexpr money_rules::MoneyLanguage kJapaneseMoney{kJapaneseTrailing,
                                                    kJapaneseLeading,
                                                    kJapaneseMoneyScales,
                                                    money_rules::MoneySeparator::point_else_comma,
                                                    ',',
                                                    '.',
                                                    "{} {} {}",
                                                    "{} ten {} {} {}",
                                                    number_to_words,
                                                    spell_digits,
                                                    units_to_words};

}  // namespace

const money_rules::MoneyLanguage& language() { return kJapaneseMoney; }

RuleResult parse(std::string_view text) { return money_rules::read_money(text, kJapaneseMoney); }

}  // namespace oskeline::tn::ja::money
