/*
 * Turns a spoken French sum into digits with a currency sign, or gives nothing. parse lower-cases
 * the text once and hands views of that copy down: largeAmount gets the first try, then
 * frenchCurrencyAmount runs row by row over CURRENCIES until one answers. Both cut the text around
 * a scale word or a currency name found by plain byte search, and leave the number words to the
 * cardinal and decimal rules. A refusal by either ends only that attempt, so parse moves on to the
 * next one.
 */
#include "libs/oskeline/src/itn/fr/money.h"

#include "libs/oskeline/src/itn/fr/cardinal.h"
#include "libs/oskeline/src/itn/fr/decimal.h"
#include "libs/oskeline/src/text_routines.h"

#include <fmt/format.h>

#include <array>
#include <vector>

namespace oskeline::itn::fr::money {

namespace {

constexpr auto SCALE_WORDS = std::to_array<std::string_view>(
    {"trillions", "trillion", "billiards", "billiard", "billions", "billion", "milliards", "milliard", "millions",
     "million"});

struct FrenchCurrency {
  std::array<std::string_view, 2> names;  // plural first
  std::string_view sign;
  std::array<std::string_view, 2> subunits;  // empty words are none
  bool subunit_alone;
};

// Row order decides who gets a shared subunit: a bare "cinq centimes" becomes "0,05 €" in the
// first row, before the francs suisses row is tried.
constexpr auto CURRENCIES = std::to_array<FrenchCurrency>({
    {{"euros", "euro"}, "€", {"centimes", "centime"}, true},
    {{"dollars", "dollar"}, "$", {"", ""}, false},
    {{"livres", "livre"}, "£", {"pence", ""}, true},
    {{"francs suisses", "franc suisse"}, "CHF", {"centimes", "centime"}, true},
    {{"wons", "won"}, "₩", {"", ""}, false},
    {{"yens", "yen"}, "¥", {"", ""}, false},
});

using text_routines::trim;

// Number words as a written amount ("mille deux cents" gives "1 200").
std::optional<std::string> parse_amount(std::string_view words) {
  words = trim(words);
  if (words.empty()) return std::nullopt;
  const std::string lowered = text_routines::unicode_lower(words);
  // Both spellings of zero are answered without the cardinal rule. Said as cents, this "0" is
  // padded to "00".
  if (lowered == "zero" || lowered == "zéro") return "0";
  if (lowered.find(" virgule ") != std::string::npos || lowered.find("virgule ") != std::string::npos) {
    // Words with a decimal comma go whole to the decimal rule, and its refusal is final: they are
    // not retried as a whole number.
    return decimal::parse(lowered);
  }
  const std::optional<__int128> value = cardinal::words_to_number(lowered);
  if (!value) return std::nullopt;
  return cardinal::write_grouped(*value);
}

// The cents after a decimal comma: only a whole number below 100 states the
// sum that was said ("20,150 €" would read as 20.15).
std::optional<std::string> parseFrenchCents(std::string_view words) {
  const std::optional<std::string> cents = parse_amount(words);
  // The length test sees the written form: "cent cinquante" gives "150" and "mille" gives "1 000",
  // both too long. The digit test then refuses a short result that holds anything but digits.
  if (!cents || cents->size() > 2 || !text_routines::all_ascii_digits(*cents)) return std::nullopt;
  // "cinq" gives "5" and must become "05", since "20,5 €" would read as fifty cents.
  return cents->size() == 1 ? "0" + *cents : *cents;
}

std::string frenchCentsAnswer(std::string_view amount, std::string_view cents, std::string_view sign) {
  return fmt::format("{},{} {}", amount, cents, sign);
}

// "deux millions d'euros" keeps its words after the amount.
RuleResult largeAmount(std::string_view text) {
  std::string copy(text);
  for (const std::string_view word : SCALE_WORDS) {
    const std::string hyphened = "-" + std::string(word);
    // Lets the search below find "deux-millions d'euros" too. One byte replaces one byte, so the
    // length stays the same and found + 1 is a valid place to go on.
    for (std::size_t found = copy.find(hyphened); found != std::string::npos; found = copy.find(hyphened, found + 1)) {
      copy[found] = ' ';
    }
  }
  for (const std::string_view word : SCALE_WORDS) {
    std::size_t found = std::string::npos;
    // The joiner is required: "deux millions cinq cents euros" has none after its scale word, so
    // it is left to the currency rows, which read it as one number.
    for (const std::string_view joiner : {" de ", " d'", " d\u2019"}) {
      found = copy.find(" " + std::string(word) + std::string(joiner));
      if (found != std::string::npos) break;
    }
    if (found == std::string::npos) continue;
    const std::optional<std::string> amount = parse_amount(std::string_view(copy).substr(0, found));
    if (!amount) return std::nullopt;
    // found is the space before the scale word. In "deux millions d'euros" it is 4, so "deux"
    // becomes "2" and the text from byte 5 on is kept.
    return *amount + " " + copy.substr(found + 1);
  }
  return std::nullopt;
}

// The answer of one currency, or nothing (the next currency is tried).
RuleResult frenchCurrencyAmount(std::string_view text, const FrenchCurrency& currency) {
  for (const std::string_view name : currency.names) {
    // "vingt euros et cinquante centimes", "vingt euros et cinq".
    const std::string withEt = " " + std::string(name) + " et ";
    if (const std::size_t found = text.find(withEt); found != std::string_view::npos) {
      const std::string_view amountWords = text.substr(0, found);
      const std::string_view rest = text.substr(found + withEt.size());
      std::string_view subunit;
      for (const std::string_view candidate : currency.subunits) {
        if (!candidate.empty() && rest.ends_with(candidate)) {
          subunit = candidate;
          break;
        }
      }
      if (!subunit.empty()) {
        const std::optional<std::string> amount = parse_amount(amountWords);
        // For "vingt euros et cinquante centimes" the rest is "cinquante centimes"; without its
        // last 8 bytes it reads as 50, giving "20,50 €".
        const std::optional<std::string> cents = parseFrenchCents(trim(rest.substr(0, rest.size() - subunit.size())));
        if (!amount || !cents) return std::nullopt;
        return frenchCentsAnswer(*amount, *cents, currency.sign);
      }
      // Without a subunit word "vingt euros et cinq" gives "20,05 €". Cents that cannot be read do
      // not end the attempt here; the forms below are still tried.
      if (const std::optional<std::string> cents = parseFrenchCents(rest)) {
        const std::optional<std::string> amount = parse_amount(amountWords);
        if (!amount) return std::nullopt;
        return frenchCentsAnswer(*amount, *cents, currency.sign);
      }
    }
    // "un euro cinquante".
    const std::string inside = " " + std::string(name) + " ";
    const std::size_t found = text.find(inside);
    if (found != std::string_view::npos && found + inside.size() < text.size()) {
      const std::optional<std::string> amount = parse_amount(text.substr(0, found));
      const std::optional<std::string> cents = parseFrenchCents(text.substr(found + inside.size()));
      if (amount && cents) return frenchCentsAnswer(*amount, *cents, currency.sign);
    }
    // "mille deux cents euros".
    const std::string ending = " " + std::string(name);
    if (text.ends_with(ending)) {
      const std::optional<std::string> amount = parse_amount(trim(text.substr(0, text.size() - ending.size())));
      if (!amount) return std::nullopt;
      return fmt::format("{} {}", *amount, currency.sign);
    }
  }
  if (!currency.subunit_alone) return std::nullopt;
  // "cinq centimes".
  for (const std::string_view subunit : currency.subunits) {
    if (subunit.empty()) continue;
    const std::string ending = " " + std::string(subunit);
    if (!text.ends_with(ending)) continue;
    const std::optional<__int128> value = cardinal::words_to_number(trim(text.substr(0, text.size() - ending.size())));
    // The range keeps the sum below one unit: "cent centimes" is refused, as "0,100 €" would state
    // another amount.
    if (value && *value >= 1 && *value <= 99) return fmt::format("0,{:02} {}", *value, currency.sign);
  }
  return std::nullopt;
}

}  // namespace

RuleResult parse(std::string_view span) {
  const std::string lowered = text_routines::unicode_lower(text_routines::trim(span));
  const std::string_view text = lowered;
  // Must run before the rows: "deux millions de dollars" also ends in " dollars", and only
  // largeAmount keeps the scale word as a word.
  if (RuleResult answer = largeAmount(text)) return answer;
  for (const FrenchCurrency& currency : CURRENCIES) {
    if (RuleResult answer = frenchCurrencyAmount(text, currency)) return answer;
  }
  return std::nullopt;
}

}  // namespace oskeline::itn::fr::money
