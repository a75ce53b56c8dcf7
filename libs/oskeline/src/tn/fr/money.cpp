#include "libs/oskeline/src/tn/fr/money.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/fr/number_words.h"
#include "libs/oskeline/src/tn/money_rules.h"
#include "libs/oskeline/src/tn/spoken_template.h"

namespace oskeline::tn::fr::money {

namespace {

constexpr money_rules::Currency kFrenchDollar{"dollar", "dollars", "cent", "cents"};
constexpr money_rules::Currency kFrenchEuro{"euro", "euros", "centime", "centimes"};
// The last field marks the currency as feminine, which makes a count of one "une livre" rather
// than "un livre".
constexpr money_rules::Currency kFrenchPound{"livre", "livres", "penny", "pence", true};
constexpr money_rules::Currency kFrenchYen{"yen", "yens", "sen", "sen"};

constexpr std::string_view kFrenchMoneyScales[] = {"billiard", "billion", "milliards", "milliard",
                                                   "millions", "million", "mille"};

constexpr money_rules::CurrencySymbol kFrenchTrailing[] = {{"\u20AC", &kFrenchEuro}, {"EUR", &kFrenchEuro}};
constexpr money_rules::ScaledSymbol kFrenchScaledTrailing[] = {{"M\u20AC", "millions", &kFrenchEuro},
                                                                {"Md\u20AC", "milliards", &kFrenchEuro},
                                                                {"Mds\u20AC", "milliards", &kFrenchEuro}};
constexpr money_rules::CurrencySymbol kFrenchLeading[] = {
    {"$", &kFrenchDollar}, {"\u20AC", &kFrenchEuro}, {"\u00A3", &kFrenchPound}, {"\u00A5", &kFrenchYen}};

// Only the major unit goes through here; minor units are worded by number_to_words directly, so
// one centime is "un centime".
std::string frenchMajorWords(std::int64_t major, const money_rules::Currency& currency) {
  return major == 1 && currency.feminine ? "une" : number_to_words(major);
}

// Words an amount already split into major and minor units, leaving out a part that is zero. With
// euros, 0 and 50 give "cinquante centimes", 5 and 0 give "cinq euros", and 1 and 20 give "un euro
// et vingt centimes".
std::string units_to_words(std::int64_t major, std::int64_t minor, const money_rules::Currency& currency) {
  const std::string_view majorName = major == 1 ? currency.major_singular : currency.major_plural;
  const std::string_view minorName = minor == 1 ? currency.minor_singular : currency.minor_plural;
  // This case has to come before the next two, since with both parts zero the following line would
  // say "zero centimes" where "zero euros" is wanted.
  if (major == 0 && minor == 0) return fill_spoken_template("zero {}", {currency.major_plural});
  if (major == 0) return fill_spoken_template("{} {}", {number_to_words(minor), minorName});
  if (minor == 0) return fill_spoken_template("{} {}", {frenchMajorWords(major, currency), majorName});
  return fill_spoken_template("{} {} et {} {}",
                              {frenchMajorWords(major, currency), majorName, number_to_words(minor), minorName});
}

constexpr money_rules::MoneyLanguage kFrenchMoney{kFrenchTrailing,
                                                  kFrenchLeading,
                                                  kFrenchMoneyScales,
                                                  money_rules::MoneySeparator::comma_else_point,
                                                  '.',
                                                  ',',
                                                  "{} {} de {}",
                                                  "{} virgule {} {} de {}",
                                                  number_to_words,
                                                  spell_digits,
                                                  units_to_words,
                                                  {},
                                                  kFrenchScaledTrailing,
                                                  true,
                                                  "moins "};

}  // namespace

const money_rules::MoneyLanguage& language() { return kFrenchMoney; }

namespace {

// The euros of "300 k\u20AC" or "1,5 k\u20AC": one to three digits, no zero
// first, and up to three after a decimal comma.
std::optional<std::int64_t> thousandsOfEuros(std::string_view text) {
  text = text_routines::trim(text);
  constexpr std::string_view kSymbol = "k\u20AC";
  if (!text.ends_with(kSymbol)) return std::nullopt;
  std::string_view count = text_routines::trim_end(text.substr(0, text.size() - kSymbol.size()));
  std::string_view fraction;
  if (const std::size_t comma = count.find(','); comma != std::string_view::npos) {
    fraction = count.substr(comma + 1);
    count = count.substr(0, comma);
    if (fraction.empty() || fraction.size() > 3 || !text_routines::all_ascii_digits(fraction)) return std::nullopt;
  }
  if (count.empty() || count.size() > 3 || count[0] == '0' || !text_routines::all_ascii_digits(count)) {
    return std::nullopt;
  }
  // Padding on the right turns the decimals into thousandths: "1,5" gives "500" and so 1500 euros,
  // "1,05" gives "050" and so 1050. Without a comma the padding gives "000", which adds nothing.
  std::string thousandths(fraction);
  thousandths.resize(3, '0');
  // Both strings are one to three ASCII digits by now, which is why the parsed values are used
  // without a check. The result lies between 1000 and 999999.
  return *text_routines::parse_i64(count) * 1000 + *text_routines::parse_i64(thousandths);
}

}  // namespace

RuleResult parse(std::string_view text) {
  // "300 k\u20AC" is said as the euros it counts: "trois cent mille euros",
  // "1,5 k\u20AC" "mille cinq cents euros".
  if (const std::optional<std::int64_t> euros = thousandsOfEuros(text)) return units_to_words(*euros, 0, kFrenchEuro);
  return money_rules::read_money(text, kFrenchMoney);
}

}  // namespace oskeline::tn::fr::money
