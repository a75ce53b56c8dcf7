/*
 * Reads a written amount of money by peeling it from the outside in: a leading sign, then a
 * "/unit" rate, then the currency symbol, then a scale suffix or the bare digits. The sign and the
 * rate call `parse` again on what is left, so "-$5/hr" is "minus" before the reading of "$5/hr",
 * which is that of "$5" followed by "per hour". The text after the symbol goes to
 * `scaledMoneyWords` when `scaleSuffixOf` finds a suffix, otherwise through a character check to
 * `plainMoneyWords`. The tables are constant, so calls share no changing state.
 */
#include "libs/oskeline/src/tn/en/money.h"

#include <array>
#include <utility>

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/en/number_words.h"

namespace oskeline::tn::en::money {

namespace {

// The symbol is compared as a prefix, byte for byte. A currency whose word does not change holds
// it twice, as yen does, so the choice by count needs no special case.
struct EnglishCurrency {
  std::string_view symbol;
  std::string_view major_singular;
  std::string_view major_plural;
  std::string_view minor_singular;
  std::string_view minor_plural;
};

// Tried in this order, so "US$" wins over "$".
constexpr std::array<EnglishCurrency, 6> kEnglishCurrencies = {{
    {"US$", "us dollar", "us dollars", "cent", "cents"},
    {"$", "dollar", "dollars", "cent", "cents"},
    {"\u20AC", "euro", "euros", "cent", "cents"},
    {"\u00A3", "pound", "pounds", "penny", "pence"},
    {"\u00A5", "yen", "yen", "sen", "sen"},
    {"\u20A9", "won", "won", "jeon", "jeon"},
}};

// Compared whole and case-sensitively, so the order does not matter to `rateUnitWord`. There is no
// bare "m", so "$5/m" is not read.
constexpr std::pair<std::string_view, std::string_view> kEnglishRateUnits[] = {
    {"d", "day"}, {"mo", "month"}, {"yr", "year"}, {"wk", "week"}, {"hr", "hour"}, {"sec", "second"}, {"min", "minute"},
    {"h", "hour"}, {"kg", "kilogram"}, {"lb", "pound"},
};

constexpr std::string_view kEnglishMoneyScaleWords[] = {"trillion", "billion", "million", "thousand"};

// Lower case only: `scaleSuffixOf` lowers the written letter first, so "5M" and "5m" are both
// millions.
constexpr std::pair<char, std::string_view> kEnglishMoneyScaleLetters[] = {
    {'b', "billion"}, {'m', "million"}, {'k', "thousand"}, {'t', "trillion"}};

// Digits, "," and ".", with a digit among them: "$." is no amount.
bool isMoneyAmountText(std::string_view text) {
  bool digit = false;
  for (const char c : text) {
    if (!(c >= '0' && c <= '9') && c != ',' && c != '.') return false;
    digit = digit || (c >= '0' && c <= '9');
  }
  return digit;
}

std::optional<std::string_view> rateUnitWord(std::string_view written) {
  for (const auto& [unit, spoken] : kEnglishRateUnits) {
    if (unit == written) return spoken;
  }
  return std::nullopt;
}

// `number` is a view into the caller's text, which must outlive it, and may still hold commas and
// a point.
struct ScaledAmount {
  std::string_view number;
  std::string_view scale;
};

// Needs a non-empty `rest`, because it reads the last character. A suffix counts only when an
// amount is left in front of it: "5 million" leaves "5", while "million" alone leaves nothing and
// is refused.
std::optional<ScaledAmount> scaleSuffixOf(std::string_view rest) {
  const auto counted = [](std::string_view number) { return !number.empty() && isMoneyAmountText(number); };
  for (const std::string_view word : kEnglishMoneyScaleWords) {
    if (!rest.ends_with(word)) continue;
    const std::string_view number = text_routines::trim_end(rest.substr(0, rest.size() - word.size()));
    if (counted(number)) return ScaledAmount{number, word};
  }
  // "£3.5bn": the newspapers' billion.
  if (rest.ends_with("bn")) {
    const std::string_view number = text_routines::trim_end(rest.substr(0, rest.size() - 2));
    if (counted(number)) return ScaledAmount{number, "billion"};
  }
  char last = rest.back();
  if (last >= 'A' && last <= 'Z') last = static_cast<char>(last - 'A' + 'a');
  for (const auto& [letter, word] : kEnglishMoneyScaleLetters) {
    if (letter != last) continue;
    const std::string_view number = text_routines::trim_end(rest.substr(0, rest.size() - 1));
    if (counted(number)) return ScaledAmount{number, word};
  }
  return std::nullopt;
}

// The scale word is appended, not multiplied in, so a large scale cannot overflow the integer:
// "$3.25bn" is "three point two five billion dollars". The unit is plural even after one: "$1m" is
// "one million dollars".
RuleResult scaledMoneyWords(const ScaledAmount& amount, const EnglishCurrency& currency) {
  const std::string tail = std::string(amount.scale) + " " + std::string(currency.major_plural);
  if (const auto point = text_routines::split_at_first(amount.number, U'.')) {
    // Nothing after the point is no amount: "point" would stand before two blanks.
    if (point->first.empty() || point->second.empty()) return std::nullopt;
    const std::optional<std::int64_t> integer = text_routines::parse_i64(point->first);
    if (!integer) return std::nullopt;
    return number_to_words(*integer) + " point " + spell_digits(point->second) + " " + tail;
  }
  const std::optional<std::int64_t> value = text_routines::parse_i64(text_routines::remove_commas(amount.number));
  if (!value) return std::nullopt;
  return number_to_words(*value) + " " + tail;
}

std::string countedMoneyUnit(std::int64_t count, std::string_view singular, std::string_view plural) {
  return amount_words(count) + " " + std::string(count == 1 ? singular : plural);
}

RuleResult plainMoneyWords(std::string_view rest, const EnglishCurrency& currency) {
  const auto point = text_routines::split_at_first(rest, U'.');
  if (!point) {
    const std::optional<std::int64_t> value = text_routines::parse_i64(text_routines::remove_commas(rest));
    if (!value) return std::nullopt;
    return countedMoneyUnit(*value, currency.major_singular, currency.major_plural);
  }
  const std::string integer = text_routines::remove_commas(point->first);
  std::string_view fraction = point->second;
  // Trailing zeros are dropped only to choose the case: "1.500" leaves "5" and is read in the
  // minor unit, "1.2340" leaves "234" and is read digit by digit.
  std::string_view significant = fraction;
  while (significant.ends_with('0')) significant.remove_suffix(1);

  if (significant.size() >= 3) {
    // Spelled from the whole fraction, so zeros dropped for the choice are still spoken: "$1.2340"
    // is "one point two three four zero dollars".
    const std::string digits = spell_digits(fraction);
    if (integer.empty()) return "point " + digits + " " + std::string(currency.major_plural);
    const std::optional<std::int64_t> value = text_routines::parse_i64(integer);
    if (!value) return std::nullopt;
    return amount_words(*value) + " point " + digits + " " + std::string(currency.major_plural);
  }

  std::int64_t major = 0;
  if (!integer.empty()) {
    const std::optional<std::int64_t> value = text_routines::parse_i64(integer);
    if (!value) return std::nullopt;
    major = *value;
  }
  std::int64_t minor = 0;
  // The earlier character check lets commas and further points through, and they must not reach
  // the digit arithmetic: "1.5," leaves "5," here and gives nothing.
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  // A single digit counts tens, so "1.5" and "1.50" both give 50. "1.05" keeps the two digits "05"
  // and gives 5.
  if (significant.size() == 1) {
    if (!isDigit(significant[0])) return std::nullopt;
    minor = 10 * (significant[0] - '0');
  } else if (significant.size() == 2) {
    if (!isDigit(significant[0]) || !isDigit(significant[1])) return std::nullopt;
    minor = 10 * (significant[0] - '0') + (significant[1] - '0');
  }
  // Without this case "$0.00" would leave the list below empty. When just one part is zero it is
  // left out, so "$0.50" is "fifty cents".
  if (major == 0 && minor == 0) return "zero " + std::string(currency.major_plural);
  std::vector<std::string> parts;
  if (major != 0) parts.push_back(countedMoneyUnit(major, currency.major_singular, currency.major_plural));
  if (minor != 0) parts.push_back(countedMoneyUnit(minor, currency.minor_singular, currency.minor_plural));
  return text_routines::join_words(parts);
}

}  // namespace

std::string amount_words(std::int64_t n) {
  // Must come before the casts below: a negative value turned into an unsigned 128-bit one would
  // be read as a huge count.
  if (n <= 0) return number_to_words(n);
  if (n <= 999) return number_to_words_and(static_cast<unsigned __int128>(n));
  // `number_to_words_and` puts "and" only after a "hundred", so the last three digits are split
  // off to join a small rest too: 1005 is "one thousand" and 5, giving "one thousand and five",
  // while 1250 gives "one thousand two hundred and fifty".
  const std::int64_t rest = n % 1000;
  const std::string head = number_to_words(n - rest);
  if (rest == 0) return head;
  if (rest <= 99) return head + " and " + number_to_words(rest);
  return head + " " + number_to_words_and(static_cast<unsigned __int128>(rest));
}

std::span<const std::pair<std::string_view, std::string_view>> rate_units() { return kEnglishRateUnits; }

RuleResult parse(std::string_view text) {
  const std::string_view trimmed = text_routines::trim(text);
  if (trimmed.empty()) return std::nullopt;
  // "-$50", "\u2212$50": a sign before the symbol is the amount's.
  for (const std::string_view sign : {std::string_view("-"), std::string_view("\u2212")}) {
    // A hyphen right after the sign keeps the sign from being taken, so "--$5" matches no symbol
    // further down and gives nothing.
    if (!trimmed.starts_with(sign) || trimmed.size() == sign.size() || trimmed[sign.size()] == '-') continue;
    if (RuleResult amount = parse(trimmed.substr(sign.size()))) return "minus " + *amount;
    return std::nullopt;
  }

  // An unknown unit is not refused here: the text goes on with its slash, which the amount check
  // then rejects.
  if (const auto slash = text_routines::split_at_first(trimmed, U'/')) {
    if (const auto unit = rateUnitWord(text_routines::trim(slash->second))) {
      if (const RuleResult amount = parse(text_routines::trim(slash->first))) {
        return *amount + " per " + std::string(*unit);
      }
    }
  }

  const EnglishCurrency* currency = nullptr;
  for (const EnglishCurrency& candidate : kEnglishCurrencies) {
    if (trimmed.starts_with(candidate.symbol)) {
      currency = &candidate;
      break;
    }
  }
  if (currency == nullptr) return std::nullopt;
  const std::string_view rest = text_routines::trim(trimmed.substr(currency->symbol.size()));
  if (rest.empty()) return std::nullopt;

  // Has to run before the character check, which would refuse the letters of a suffix.
  if (const std::optional<ScaledAmount> scaled = scaleSuffixOf(rest)) return scaledMoneyWords(*scaled, *currency);
  if (!isMoneyAmountText(rest)) return std::nullopt;
  return plainMoneyWords(rest, *currency);
}

}  // namespace oskeline::tn::en::money
