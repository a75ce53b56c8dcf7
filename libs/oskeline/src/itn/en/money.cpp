/*
 * Turns a spoken sum of money, in dollars and cents or in won, yen and yuan with a scale word,
 * into its written form. parse makes a lower-cased copy and offers it to the stages in turn, from
 * scaled amounts through decimal dollars and dollars with cents to plain dollars and plain cents.
 * A stage knows its text by the ending or by a phrase inside it, cuts out the number words and
 * reads them through the cardinal functions. The first answer wins, so a text refused by one stage
 * may still be read by a later one.
 */
#include "libs/oskeline/src/itn/en/money.h"

#include "libs/oskeline/src/itn/en/cardinal.h"
#include "libs/oskeline/src/text_routines.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

namespace oskeline::itn::en::money {

namespace {

struct MoneyScale {
  std::string_view word;
  // Serves only as the limit for cardinal::holds_scale_above. The count is not multiplied by it,
  // since the scale word itself is written out, as in "$5 million".
  __int128 value;
};
// A text can end with at most one of these words before its currency, so the loops over them may
// give up for good once a suffix fits.
constexpr MoneyScale kMoneyScales[] = {
    {"trillion", 1'000'000'000'000},
    {"billion", 1'000'000'000},
    {"million", 1'000'000},
};

constexpr std::string_view kScaledCurrencies[] = {"won", "yen", "yuan"};
// The "united states" form also contains " dollars and " and has to be tried first; otherwise
// "united states" would stay among the dollar words.
constexpr std::string_view kDollarJoiners[] = {" united states dollars and ", " dollar and ", " dollars and "};

using Amount = std::optional<__int128>;

// A number in front of a scale word, unless it holds a larger scale word
// (then it counts no units of that scale).
Amount scaledCount(std::string_view words, const MoneyScale& scale) {
  if (cardinal::holds_scale_above(words, scale.value)) return std::nullopt;
  return cardinal::words_to_number(words);
}

// Every word a spoken digit word: their digits; no words: the empty text.
std::optional<std::string> digit_words_to_string(std::string_view text) {
  std::string digits;
  for (const std::string_view word : text_routines::split_white_space(text)) {
    const auto digit = cardinal::digit_word_to_char(word);
    if (!digit) return std::nullopt;
    digits += *digit;
  }
  return digits;
}

// "<number> point <digit words>" as the number and the fraction digits; a
// fraction without digits reads as nothing, so that no amount ends in ".".
std::optional<std::pair<__int128, std::string>> pointAmount(std::string_view number, const MoneyScale& scale) {
  std::vector<std::string_view> pieces;
  // Cuts at each " point ", which is 7 characters long. "one point two five" gives the pieces
  // "one" and "two five", hence 1 and "25"; a second " point " makes three pieces and is refused.
  for (std::size_t from = 0;;) {
    const std::size_t point = number.find(" point ", from);
    pieces.push_back(number.substr(from, point == std::string_view::npos ? point : point - from));
    if (point == std::string_view::npos) break;
    from = point + 7;
  }
  if (pieces.size() != 2) return std::nullopt;
  const Amount whole = scaledCount(pieces[0], scale);
  const auto fraction = digit_words_to_string(pieces[1]);
  if (!whole || !fraction || fraction->empty()) return std::nullopt;
  // The fraction stays text, because "05" as a number would lose its zero.
  return std::pair{*whole, *fraction};
}

// At least two digits: 5 cents are "05".
std::string centsDigits(__int128 cents) { return fmt::format("{}{}", cents < 10 ? "0" : "", cents); }

// Cents below 100 only: 150 cents written after the point would read as 15.
bool centsValue(const Amount& cents) { return cents && *cents >= 0 && *cents < 100; }

// Tries two short spoken forms before the regular reading: "twelve hundred" is 12 * 100 = 1200,
// and "five fifty" is 5 * 100 + 50 = 550. When the parts do not fit, the whole text goes to
// words_to_number.
Amount parse_dollar_amount(std::string_view text) {
  const std::vector<std::string_view> words = text_routines::split_white_space(text);
  if (words.size() >= 2 && words.back() == "hundred") {
    // Only a number below 100 counts hundreds ("twelve hundred"); in "one
    // thousand five hundred" the hundred belongs to the last group.
    const Amount count = cardinal::words_to_number(text_routines::join_words(std::span(words).first(words.size() - 1)));
    if (count && *count < 100) return *count * 100;
  }
  static constexpr std::string_view kDigitNames[] = {"one", "two", "three", "four", "five",
                                                     "six", "seven", "eight", "nine"};
  if (words.size() >= 2 && std::find(std::begin(kDigitNames), std::end(kDigitNames), words[0]) != std::end(kDigitNames)) {
    const Amount hundreds = cardinal::words_to_number(words[0]);
    const Amount rest = cardinal::words_to_number(text_routines::join_words(std::span(words).subspan(1)));
    // The lower bound keeps "one five" from becoming 105; the upper bound leaves remainders with
    // hundreds or scales of their own to the regular reading.
    if (hundreds && rest && *rest >= 10 && *rest <= 99) return *hundreds * 100 + *rest;
  }
  return cardinal::words_to_number(text);
}

// Won, yen and yuan, only with a scale word.
RuleResult scaledCurrency(std::string_view lowered) {
  // Won and yen get their sign in front of the number, while yuan stays a word at the end: "three
  // billion won" gives "₩3 billion", "three billion yuan" gives "3 billion yuan". The scale word
  // comes from the table, so it is lower case however it was typed.
  for (const std::string_view currency : kScaledCurrencies) {
    for (const MoneyScale& scale : kMoneyScales) {
      const std::string suffix = fmt::format(" {} {}", scale.word, currency);
      if (!lowered.ends_with(suffix)) continue;
      const std::string_view number = lowered.substr(0, lowered.find(suffix));
      // Only yuan has a reading for " point "; for won and yen the words go to scaledCount as they
      // stand.
      if (currency == "yuan" && number.find(" point ") != std::string_view::npos) {
        const auto amount = pointAmount(number, scale);
        if (!amount) return std::nullopt;
        return fmt::format("{}.{} {} yuan", amount->first, amount->second, scale.word);
      }
      const Amount count = scaledCount(number, scale);
      if (!count) return std::nullopt;
      if (currency == "won") return fmt::format("\u20A9{} {}", *count, scale.word);
      if (currency == "yen") return fmt::format("\u00A5{} {}", *count, scale.word);
      return fmt::format("{} {} yuan", *count, scale.word);
    }
  }
  return std::nullopt;
}

// Matching is done on lowered, while trimmed supplies the typed letters. Lower-casing Unicode text
// can change its length in bytes, so an offset found in lowered must not be used in trimmed.
RuleResult scaledDollars(std::string_view lowered, std::string_view trimmed) {
  for (const MoneyScale& scale : kMoneyScales) {
    const std::string suffix = fmt::format(" {} dollars", scale.word);
    if (!lowered.ends_with(suffix)) continue;
    const std::string_view number = lowered.substr(0, lowered.size() - suffix.size());
    // The scale word keeps the letter case it was typed in.
    const std::string_view typedTail = text_routines::typed_ascii_suffix(trimmed, suffix);
    // Skips the blank that the suffix begins with: " Million dollars" yields "Million", and the
    // result is "$5 Million".
    const std::string_view scaleWord = typedTail.substr(1, scale.word.size());
    if (number.find(" point ") != std::string_view::npos) {
      const auto amount = pointAmount(number, scale);
      if (!amount) return std::nullopt;
      return fmt::format("${}.{} {}", amount->first, amount->second, scaleWord);
    }
    const Amount count = scaledCount(number, scale);
    if (!count) return std::nullopt;
    return fmt::format("${} {}", *count, scaleWord);
  }
  return std::nullopt;
}

RuleResult decimalDollars(std::string_view lowered) {
  if (lowered.size() >= 8 && lowered.ends_with(" dollars") && lowered.find(" point ") != std::string_view::npos) {
    const std::string_view before = lowered.substr(0, lowered.find(" dollars"));
    if (const std::size_t point = before.find(" point "); point != std::string_view::npos) {
      const std::string_view integerWords = before.substr(0, point);
      // The digits are kept as spoken, without rounding or padding: "five point two dollars" gives
      // "$5.2".
      const auto fraction = digit_words_to_string(before.substr(point + 7));
      if (!fraction || fraction->empty()) return std::nullopt;
      if (integerWords.empty()) return fmt::format("$.{}", *fraction);
      const Amount whole = cardinal::words_to_number(integerWords);
      if (!whole) return std::nullopt;
      return fmt::format("${}.{}", *whole, *fraction);
    }
  }
  // Reads "point five dollars" as "$.5"; with no blank before "point", the search above misses it.
  // In the 13 characters of "point dollars" both tests share one blank, and without the minimum of
  // 14 the length computed below would wrap around.
  if (lowered.size() >= 14 && lowered.starts_with("point ") && lowered.ends_with(" dollars")) {
    const auto fraction = digit_words_to_string(lowered.substr(6, lowered.size() - 6 - 8));
    if (fraction && !fraction->empty()) return fmt::format("$.{}", *fraction);
  }
  return std::nullopt;
}

// Covers "five dollars and ten cents" and, without "and", also "five dollars ten cents" and "five
// dollars ten", each as "$5.10". The singular "dollar" is accepted only together with "and".
RuleResult dollarsAndCents(std::string_view lowered) {
  for (const std::string_view joiner : kDollarJoiners) {
    const std::size_t at = lowered.find(joiner);
    if (at == std::string_view::npos || !(lowered.ends_with(" cents") || lowered.ends_with(" cent"))) continue;
    const std::string_view rest = lowered.substr(at + joiner.size());
    // Finds the singular and the plural alike. In "five dollars and cents" the joiner has already
    // used up the blank, so nothing is found and the amount is refused.
    const std::size_t cent = rest.find(" cent");
    const Amount dollars = cardinal::words_to_number(lowered.substr(0, at));
    const Amount cents = cent == std::string_view::npos ? std::nullopt : cardinal::words_to_number(rest.substr(0, cent));
    if (!dollars || !centsValue(cents)) return std::nullopt;
    return fmt::format("${}.{}", *dollars, centsDigits(*cents));
  }
  const std::size_t at = lowered.find(" dollars ");
  if (at == std::string_view::npos) return std::nullopt;
  const Amount dollars = cardinal::words_to_number(lowered.substr(0, at));
  const std::string_view rest = lowered.substr(at + 9);
  // The blank before "cents" must lie inside rest. In "five dollars cents" it belongs to " dollars
  // ", rest is just the 5 characters of "cents", and the search for " cents" would find nothing.
  if (rest.size() > 5 && lowered.ends_with(" cents")) {
    const Amount cents = cardinal::words_to_number(rest.substr(0, rest.find(" cents")));
    if (!dollars || !centsValue(cents)) return std::nullopt;
    return fmt::format("${}.{}", *dollars, centsDigits(*cents));
  }
  const Amount cents = cardinal::words_to_number(rest);
  // Without the word "cents" a zero is refused too, whereas "zero cents" after the dollars gives
  // ".00".
  if (!dollars || !cents || *cents < 1 || *cents > 99) return std::nullopt;
  return fmt::format("${}.{}", *dollars, centsDigits(*cents));
}

RuleResult plainDollars(std::string_view lowered) {
  const std::size_t length = lowered.size();
  if (length == 10 && lowered == "one dollar") return "$1";
  std::optional<std::string_view> amountText;
  if (length > 6) {
    if (lowered.ends_with(" dollar")) {
      amountText = lowered.substr(0, lowered.find(" dollar"));
    } else if (length != 7 && lowered.ends_with(" dollars")) {
      amountText = lowered.substr(0, lowered.find(" dollars"));
    }
  }
  if (!amountText) return std::nullopt;
  // The amount may use the short forms, so "five fifty dollars" gives "$550".
  const Amount amount = parse_dollar_amount(*amountText);
  if (!amount) return std::nullopt;
  return fmt::format("${}", *amount);
}

// The singular is taken only in exactly "one cent". Amounts up to 99 are written as a part of a
// dollar, "five cents" as "$0.05"; from 100 on they are refused.
RuleResult plainCents(std::string_view lowered) {
  if (lowered == "one cent") return "$0.01";
  if (lowered.size() <= 5 || !lowered.ends_with(" cents")) return std::nullopt;
  const Amount cents = cardinal::words_to_number(lowered.substr(0, lowered.find(" cents")));
  if (!centsValue(cents)) return std::nullopt;
  return fmt::format("$0.{}", centsDigits(*cents));
}

}  // namespace

RuleResult parse(std::string_view text) {
  const std::string_view trimmed = text_routines::trim(text);
  // The stages get views of this copy, so it has to outlive their calls; their answers are strings
  // of their own.
  const std::string lowered = text_routines::unicode_lower(trimmed);
  // Without this test plainDollars would cut off " dollars" and take "one" as the amount.
  if (lowered == "one dollars") return std::nullopt;
  // Each stage that cannot read its numbers hands on to the next.
  if (RuleResult answer = scaledCurrency(lowered)) return answer;
  if (RuleResult answer = scaledDollars(lowered, trimmed)) return answer;
  if (RuleResult answer = decimalDollars(lowered)) return answer;
  if (RuleResult answer = dollarsAndCents(lowered)) return answer;
  if (RuleResult answer = plainDollars(lowered)) return answer;
  // Stands last because plainCents looks only at the ending, which "five dollars and ten cents"
  // has too.
  return plainCents(lowered);
}

}  // namespace oskeline::itn::en::money
