/*
 * Reads amounts of money, either with a currency symbol in front or with the yuan sign behind. A
 * leading symbol selects the currency, and the amount may end in a scale word, which sends it to
 * chineseScaled; plain amounts go to amount_to_words, as do amounts before the yuan sign. Yuan
 * fractions are spoken as jiao and fen, while the other currencies read theirs as digits after
 * "dian". A text that fits neither form gives nothing.
 */
#include "libs/oskeline/src/tn/zh/money.h"

#include <vector>

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/money_rules.h"
#include "libs/oskeline/src/tn/spoken_template.h"
#include "libs/oskeline/src/tn/zh/number_words.h"

namespace oskeline::tn::zh::money {

namespace {

// The names a currency is spoken with. Whether tenth is empty selects the way amount_to_words
// reads the fraction, so a currency with a word for the tenth needs one for the hundredth too.
struct ChineseCurrency {
  std::string_view name;
  std::string_view tenth;  // empty: minor units are read as two digits after "dian"
  std::string_view hundredth;
};

constexpr ChineseCurrency kChineseYuan{"yuan", "jiao", "fen"};
constexpr ChineseCurrency kChineseDollar{"meiyuan", "", ""};
constexpr ChineseCurrency kChineseEuro{"ouyuan", "", ""};
constexpr ChineseCurrency kChinesePound{"yingbang", "", ""};

// Ties a written symbol to its currency. The pointer does not own; it refers to the constants
// above, which last as long as the program.
struct ChineseSymbol {
  std::string_view symbol;
  const ChineseCurrency* currency;
};

constexpr ChineseSymbol kChineseLeading[] = {
    {"\u00A5", &kChineseYuan}, {"$", &kChineseDollar}, {"\u20AC", &kChineseEuro}, {"\u00A3", &kChinesePound}};
constexpr std::string_view kChineseMoneyScales[] = {"yi", "wan"};

bool isChineseMoneyDigit(char c) { return c >= '0' && c <= '9'; }

// Parses the digits collected from the text. Without a digit the result depends on the flag: zero
// for the part before a point, so ".5" has a whole part of 0, and nothing for an amount without a
// point.
std::optional<std::int64_t> chineseCount(std::string_view text, bool empty_is_zero) {
  const std::string digits = text_routines::collect_digits(text);
  if (digits.empty()) return empty_is_zero ? std::optional<std::int64_t>(0) : std::nullopt;
  return text_routines::parse_i64(digits);
}

RuleResult amount_to_words(std::string_view amount, const ChineseCurrency& currency) {
  const auto point = text_routines::split_at_first(amount, U'.');
  if (!point) {
    const std::optional<std::int64_t> count = chineseCount(amount, false);
    if (!count) return std::nullopt;
    return fill_spoken_template("{} {}", {number_to_words(*count), currency.name});
  }
  const std::optional<std::int64_t> count = chineseCount(point->first, true);
  if (!count) return std::nullopt;
  const std::string_view fraction = text_routines::trim(point->second);
  if (!currency.tenth.empty()) {
    // The first two characters of the fraction must be digits, as they are turned into values by
    // subtracting '0'. What follows them is not read, and there is no rounding.
    if ((!fraction.empty() && !isChineseMoneyDigit(fraction[0])) ||
        (fraction.size() >= 2 && !isChineseMoneyDigit(fraction[1]))) {
      return std::nullopt;
    }
    const std::int64_t jiao = fraction.empty() ? 0 : fraction[0] - '0';
    const std::int64_t fen = fraction.size() < 2 ? 0 : fraction[1] - '0';
    std::vector<std::string> pieces;
    // Zero parts are left out: 3.25 gives "san yuan er jiao wu fen", and 0.50 is just "wu jiao".
    if (*count > 0) pieces.push_back(number_to_words(*count) + " " + std::string(currency.name));
    if (jiao != 0) pieces.push_back(number_to_words(jiao) + " " + std::string(currency.tenth));
    if (fen != 0) pieces.push_back(number_to_words(fen) + " " + std::string(currency.hundredth));
    // When all parts are zero the list is empty, and the amount still needs a reading.
    if (pieces.empty()) return "ling yuan";
    return text_routines::join_words(pieces);
  }
  std::int64_t minor = 0;
  if (fraction.size() == 1) {
    if (!isChineseMoneyDigit(fraction[0])) return std::nullopt;
    // A single digit counts tenths, so "3.5" has 50 minor units and is read like "3.50".
    minor = 10 * (fraction[0] - '0');
  } else if (fraction.size() >= 2) {
    if (!isChineseMoneyDigit(fraction[0]) || !isChineseMoneyDigit(fraction[1])) return std::nullopt;
    minor = 10 * (fraction[0] - '0') + (fraction[1] - '0');
  }
  // A fraction of zero is not spoken: "$3.00" gives "san meiyuan".
  if (minor == 0) return fill_spoken_template("{} {}", {number_to_words(*count), currency.name});
  // Both digits are rebuilt from the value so that a leading zero is kept: 5 becomes "05" and
  // "$3.05" reads "san dian ling wu meiyuan".
  const char twoDigits[] = {static_cast<char>('0' + minor / 10), static_cast<char>('0' + minor % 10)};
  return fill_spoken_template("{} dian {} {}",
                              {number_to_words(*count), spell_digits(std::string_view(twoDigits, 2)), currency.name});
}

// The scale word stands between number and currency, and the fraction is spelled without jiao or
// fen: "¥1.5wan" gives "yi dian wu wan yuan".
RuleResult chineseScaled(std::string_view number, std::string_view scale, const ChineseCurrency& currency) {
  const auto point = text_routines::split_at_first(number, U'.');
  if (!point) {
    const std::optional<std::int64_t> count = chineseCount(number, false);
    if (!count) return std::nullopt;
    return fill_spoken_template("{} {} {}", {number_to_words(*count), scale, currency.name});
  }
  if (point->first.empty()) return std::nullopt;
  const std::optional<std::int64_t> integer = text_routines::parse_i64(point->first);
  if (!integer) return std::nullopt;
  const std::string fraction = spell_digits(point->second);
  // "¥1.wan" has no fraction to speak.
  if (fraction.empty()) return std::nullopt;
  return fill_spoken_template("{} dian {} {} {}", {number_to_words(*integer), fraction, scale, currency.name});
}

RuleResult chineseLeading(std::string_view trimmed) {
  for (const ChineseSymbol& leading : kChineseLeading) {
    if (!trimmed.starts_with(leading.symbol)) continue;
    const std::string_view rest = text_routines::trim(trimmed.substr(leading.symbol.size()));
    if (rest.empty()) return std::nullopt;
    for (const std::string_view scale : kChineseMoneyScales) {
      if (!rest.ends_with(scale)) continue;
      const std::string_view number = text_routines::trim_end(rest.substr(0, rest.size() - scale.size()));
      // A scale ending whose front part is not an amount is passed over, and the plain amount test
      // below then decides.
      if (!money_rules::amount_characters(number)) continue;
      return chineseScaled(number, scale, *leading.currency);
    }
    if (!money_rules::amount_characters(rest)) return std::nullopt;
    return amount_to_words(rest, *leading.currency);
  }
  return std::nullopt;
}

}  // namespace

RuleResult parse(std::string_view text) {
  const std::string_view trimmed = text_routines::trim(text);
  if (trimmed.empty()) return std::nullopt;
  if (RuleResult spoken = chineseLeading(trimmed)) return spoken;
  constexpr std::string_view kYuanSign = "\u5143";
  if (!trimmed.ends_with(kYuanSign)) return std::nullopt;
  const std::string_view amount = text_routines::trim(trimmed.substr(0, trimmed.size() - kYuanSign.size()));
  // The second test demands at least one digit. Without it a lone "." before the yuan sign would
  // count as zero and be read "ling yuan".
  if (amount.find_first_not_of("0123456789.") != std::string_view::npos ||
      amount.find_first_of("0123456789") == std::string_view::npos) {
    return std::nullopt;
  }
  return amount_to_words(amount, kChineseYuan);
}

}  // namespace oskeline::tn::zh::money
