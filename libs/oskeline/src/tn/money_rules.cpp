/*
 * Finds a currency symbol in a text and reads the amount beside it, using the record each language
 * passes in. `read_money` tries a sign, then trailing symbols, then one leading symbol with or
 * without a scale word. Candidates pass `amount_characters` before their digits are taken, and
 * `moneySeparator` decides where the major part ends. Plain amounts finish in the language's
 * `units_to_words`, scaled ones in its templates. No state is kept between calls.
 */
#include "libs/oskeline/src/tn/money_rules.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/number_grouping.h"
#include "libs/oskeline/src/tn/spoken_template.h"

#include <optional>

namespace oskeline::tn::money_rules {

namespace {

bool isMoneyDigit(char c) { return c >= '0' && c <= '9'; }

// Whether the amount, blanks dropped, is a whole number grouped by the
// language's thousands mark.
bool groupedByThousandsMark(std::string_view amount, const MoneyLanguage& language) {
  if (language.thousands_mark == '\0') return false;
  std::string packed(amount);
  // Blanks may group digits as well, so they are removed before the marks are tested.
  std::erase(packed, ' ');
  return !packed.empty() &&
         number_grouping::marks_thousands(packed, language.thousands_mark, language.other_mark, false);
}

// Returns the decimal separator, or nothing for a whole amount. With `point_else_comma`,
// "1,250.50" splits at the point and the comma is left in the major part as a group mark.
std::optional<char> moneySeparator(std::string_view amount, const MoneyLanguage& language) {
  // Must come before the choice below, or the comma of a grouped "1,250" would be taken as a
  // decimal separator.
  if (groupedByThousandsMark(amount, language)) return std::nullopt;
  const bool comma = amount.find(',') != std::string_view::npos;
  const bool point = amount.find('.') != std::string_view::npos;
  switch (language.separator) {
    case MoneySeparator::comma_else_point:
      if (comma) return ',';
      if (point) return '.';
      return std::nullopt;
    case MoneySeparator::point_else_comma:
      if (point) return '.';
      if (comma) return ',';
      return std::nullopt;
    case MoneySeparator::point_only:
      if (point) return '.';
      return std::nullopt;
  }
  return std::nullopt;
}

// The collected digits as a signed 64-bit count; `empty_is_zero` for an
// integer part before a separator.
std::optional<std::int64_t> moneyCount(std::string_view text, bool empty_is_zero) {
  // Collecting digits drops group marks and blanks, so "1,250" counts as 1250.
  const std::string digits = text_routines::collect_digits(text);
  if (digits.empty()) return empty_is_zero ? std::optional<std::int64_t>(0) : std::nullopt;
  return text_routines::parse_i64(digits);
}

RuleResult scaledAmountAsWritten(std::string_view number, std::string_view scale, const Currency& currency,
                                 const MoneyLanguage& language) {
  const std::optional<char> separator = moneySeparator(number, language);
  if (!separator) {
    const std::optional<std::int64_t> count = moneyCount(number, false);
    if (!count) return std::nullopt;
    // Some languages say a count differently before a scale word; without such a function the
    // ordinary number words serve.
    const std::string count_words = language.scale_count ? language.scale_count(*count) : language.words(*count);
    return fill_spoken_template(language.scaled_whole, {count_words, scale, currency.major_plural});
  }
  // The result is used without a test because `moneySeparator` returns only a character it found
  // in this same text.
  const auto parts = text_routines::split_at_first(number, static_cast<char32_t>(*separator));
  // Unlike a plain amount, a scaled one needs digits before the separator: ".5" with a scale word
  // is refused.
  if (parts->first.empty()) return std::nullopt;
  const std::optional<std::int64_t> integer = text_routines::parse_i64(parts->first);
  if (!integer) return std::nullopt;
  const std::string fraction = language.digits(parts->second);
  // "€5, millionen" has no fraction to speak.
  if (fraction.empty()) return std::nullopt;
  return fill_spoken_template(language.scaled_decimal,
                              {language.words(*integer), fraction, scale, currency.major_plural});
}

// Wraps the reading above to apply the French elision: a result ending in " de euros" is rebuilt
// to end in " d'euros". Languages without `elide_de` get the reading unchanged.
RuleResult scaledAmount(std::string_view number, std::string_view scale, const Currency& currency,
                        const MoneyLanguage& language) {
  RuleResult spoken = scaledAmountAsWritten(number, scale, currency, language);
  if (!spoken || !language.elide_de) return spoken;
  const std::string plain = " de " + std::string(currency.major_plural);
  const std::size_t at = spoken->rfind(plain);
  // Only a match at the very end is the template's own "de"; an earlier one belongs to other
  // words.
  if (at == std::string::npos || at + plain.size() != spoken->size()) return spoken;
  return spoken->substr(0, at) + before_scaled_currency(" de ", currency, language) + std::string(currency.major_plural);
}

}  // namespace

std::string before_scaled_currency(std::string_view before, const Currency& currency, const MoneyLanguage& language) {
  const std::string_view plural = currency.major_plural;
  // Tests the first byte against lower-case ASCII vowels, so a capital or accented initial is not
  // elided.
  const bool vowel = !plural.empty() && std::string_view("aeiou").find(plural.front()) != std::string_view::npos;
  if (!language.elide_de || !vowel || !before.ends_with("de ")) return std::string(before);
  // Cuts the three bytes of "de " and keeps what precedes them: " de " becomes " d'", with no
  // blank before the currency.
  return std::string(before.substr(0, before.size() - 3)) + "d'";
}

// Acts as the gate before digits are collected. Without it a text such as "5 M" would lose its
// letter and be read as 5.
bool amount_characters(std::string_view text) {
  bool digit = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!isMoneyDigit(c) && c != ' ' && c != ',' && c != '.') return false;
    // A mark beside a blank is the sentence's: "₹1,250, 3" is two numbers.
    const bool mark = c == ',' || c == '.';
    if (mark && ((i > 0 && text[i - 1] == ' ') || (i + 1 < text.size() && text[i + 1] == ' '))) return false;
    digit = digit || isMoneyDigit(c);
  }
  // "€." is no amount: a sum of money is never read without a digit.
  return digit;
}

// Splits the amount into major and minor counts. "1.5" gives 1 and 50, "1.05" gives 1 and 5, and
// ".50" gives 0 and 50, since an empty major part counts as zero.
RuleResult amount_to_words(std::string_view amount, const Currency& currency, const MoneyLanguage& language) {
  if (amount.empty()) return std::nullopt;
  const std::optional<char> separator = moneySeparator(amount, language);
  if (!separator) {
    const std::optional<std::int64_t> major = moneyCount(amount, false);
    if (!major) return std::nullopt;
    return language.units_to_words(*major, 0, currency);
  }
  const auto parts = text_routines::split_at_first(amount, static_cast<char32_t>(*separator));
  const std::optional<std::int64_t> major = moneyCount(parts->first, true);
  if (!major) return std::nullopt;
  const std::string_view minorText = text_routines::trim(parts->second);
  std::int64_t minor = 0;
  if (minorText.size() == 1) {
    if (!isMoneyDigit(minorText[0])) return std::nullopt;
    // A single digit stands for tens of the minor unit, so ".5" is 50 and not 5.
    minor = 10 * (minorText[0] - '0');
  } else if (minorText.size() >= 2) {
    if (!isMoneyDigit(minorText[0]) || !isMoneyDigit(minorText[1])) return std::nullopt;
    // Only the first two digits count; later ones are dropped without rounding, so ".509" gives
    // 50.
    minor = 10 * (minorText[0] - '0') + (minorText[1] - '0');
  }
  return language.units_to_words(*major, minor, currency);
}

RuleResult read_money(std::string_view text, const MoneyLanguage& language) {
  const std::string_view trimmed = text_routines::trim(text);
  if (trimmed.empty()) return std::nullopt;
  for (const std::string_view sign : {std::string_view("-"), std::string_view("\u2212")}) {
    // A language with no minus word skips this step, and the sign stays in the text for the tests
    // below.
    if (language.minus.empty() || !trimmed.starts_with(sign)) continue;
    const std::string_view rest = trimmed.substr(sign.size());
    if (rest.empty() || rest[0] < '0' || rest[0] > '9') return std::nullopt;
    RuleResult amount = read_money(rest, language);
    if (!amount) return std::nullopt;
    return std::string(language.minus) + *amount;
  }
  // Symbols that carry a scale come before the plain trailing ones. A candidate that cannot be
  // read does not end the search; the loop goes on to the next.
  for (const ScaledSymbol& scaled : language.scaled_trailing) {
    if (!trimmed.ends_with(scaled.symbol)) continue;
    const std::string_view amount = text_routines::trim(trimmed.substr(0, trimmed.size() - scaled.symbol.size()));
    if (!amount_characters(amount)) continue;
    if (RuleResult spoken = scaledAmount(amount, scaled.scale, *scaled.currency, language)) return spoken;
  }
  for (const CurrencySymbol& trailing : language.trailing) {
    if (trimmed.size() < 3 || !trimmed.ends_with(trailing.symbol)) continue;
    const std::string_view amount =
        text_routines::trim(trimmed.substr(0, trimmed.size() - trailing.symbol.size()));
    if (!amount_characters(amount)) continue;
    // Here too a failed reading moves on, and a text with no readable trailing symbol can still
    // match a leading one.
    if (RuleResult spoken = amount_to_words(amount, *trailing.currency, language)) return spoken;
  }
  const CurrencySymbol* selected = nullptr;
  std::string_view rest;
  for (const CurrencySymbol& leading : language.leading) {
    if (!trimmed.starts_with(leading.symbol)) continue;
    // The first leading match is final, so in a language's list a longer symbol must stand before
    // one that is its prefix, "R$" before "R".
    selected = &leading;
    rest = trimmed.substr(leading.symbol.size());
    // Skips one full stop, so "Rs.500" leaves "500" where the symbol allows it.
    if (leading.full_stop_may_follow && rest.starts_with('.')) rest.remove_prefix(1);
    break;
  }
  if (!selected) return std::nullopt;
  rest = text_routines::trim(rest);
  if (rest.empty()) return std::nullopt;
  for (const std::string_view scale : language.scale_words) {
    if (!rest.ends_with(scale)) continue;
    const std::string_view number = text_routines::trim_end(rest.substr(0, rest.size() - scale.size()));
    // The ending may match by chance; if what is left is no amount, the next scale word is tried.
    if (!amount_characters(number)) continue;
    // Once the number passes, this result stands even when it is nothing, with no second try as a
    // plain amount.
    return scaledAmount(number, scale, *selected->currency, language);
  }
  // Same steps for scale words in the language's own script, but the spoken form goes into the
  // reading.
  for (const ScaleSpelling& spelling : language.scale_spellings) {
    if (!rest.ends_with(spelling.written)) continue;
    const std::string_view number = text_routines::trim_end(rest.substr(0, rest.size() - spelling.written.size()));
    if (!amount_characters(number)) continue;
    return scaledAmount(number, spelling.spoken, *selected->currency, language);
  }
  // With no scale word matched, the whole remainder must be an amount; other trailing text makes
  // the reading fail.
  if (!amount_characters(rest)) return std::nullopt;
  return amount_to_words(rest, *selected->currency, language);
}

}  // namespace oskeline::tn::money_rules
