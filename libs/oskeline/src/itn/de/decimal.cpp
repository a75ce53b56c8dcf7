/*
 * Writes German decimal numbers with a comma, and whole numbers before a large scale word with
 * that word kept. parse sends a text holding "komma" to parseWithKomma and any other to
 * parseWithScale, with no way back between the two. The whole part is read by the cardinal number
 * reader, the digits after the comma word by word.
 */
#include "libs/oskeline/src/itn/de/decimal.h"

#include "libs/oskeline/src/itn/de/cardinal.h"
#include "libs/oskeline/src/text_routines.h"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace oskeline::itn::de::decimal {

namespace {

// The words allowed after "komma", one digit each.
constexpr auto DIGIT_WORDS = std::to_array<std::pair<std::string_view, char>>(
    {{"null", '0'},
     {"eins", '1'},
     {"ein", '1'},
     {"zwei", '2'},
     {"drei", '3'},
     {"vier", '4'},
     {"fünf", '5'},
     {"sechs", '6'},
     {"sieben", '7'},
     {"acht", '8'},
     {"neun", '9'}});

// Scale words that may end the digits after "komma" ("zwei komma fünf
// millionen"), tried as plain endings in this order.
constexpr auto kGermanDecimalFractionScales = std::to_array<std::string_view>(
    {"millionen", "million", "milliarden", "milliarde", "billionen", "billion", "billiarden", "billiarde",
     "trillionen", "trillion", "tausend"});
// Scale words that a whole number before them keeps ("zwei millionen").
constexpr auto kGermanDecimalScales =
    std::to_array<std::string_view>({"millionen", "million", "milliarden", "milliarde", "billionen", "billion"});

std::optional<char> germanDecimalDigit(std::string_view word) {
  for (const auto& [spoken, digit] : DIGIT_WORDS) {
    if (word == spoken) return digit;
  }
  return std::nullopt;
}

RuleResult parseWithKomma(std::string_view text) {
  bool negative = false;
  if (text.size() >= 6 && text.starts_with("minus ")) {
    negative = true;
    text.remove_prefix(6);
  }
  // The caller has made sure that "komma" is there; without it the positions below would be
  // meaningless. The cut is at the first one, and a second is refused later as no digit word.
  const std::size_t komma = text.find("komma");
  const std::string_view integerPart = text_routines::trim(text.substr(0, komma));
  std::string_view fractionPart = text_routines::trim(text.substr(komma + 5));
  // Stands for a missing whole part and for "null", which the number reader gives as nothing.
  std::string integerDigits = "0";
  if (!integerPart.empty() && integerPart != "null") {
    const std::optional<__int128> value = cardinal::words_to_number(integerPart);
    if (!value) return std::nullopt;
    integerDigits = fmt::format("{}", *value);
  }
  std::string_view scale;
  for (const std::string_view word : kGermanDecimalFractionScales) {
    // Matched as a plain ending, so "fünfmillionen" also leaves "fünf" as the digits.
    if (fractionPart.ends_with(word)) {
      scale = word;
      fractionPart = text_routines::trim(fractionPart.substr(0, fractionPart.size() - word.size()));
      break;
    }
  }
  std::string fractionDigits;
  // One digit a word: "eins vier" gives "14", while "vierzehn" refuses the whole text.
  for (const std::string_view word : text_routines::split_white_space(fractionPart)) {
    const std::optional<char> digit = germanDecimalDigit(word);
    if (!digit) return std::nullopt;
    fractionDigits += *digit;
  }
  if (fractionDigits.empty()) return std::nullopt;
  std::string out = fmt::format("{}{},{}", negative ? "-" : "", integerDigits, fractionDigits);
  // The scale is written out, not multiplied in: "2,5 millionen".
  if (!scale.empty()) out += fmt::format(" {}", scale);
  return out;
}

RuleResult parseWithScale(std::string_view text) {
  if (text.size() <= 6) return std::nullopt;
  for (const std::string_view scale : kGermanDecimalScales) {
    if (!text.ends_with(scale)) continue;
    const std::string_view number = text_routines::trim(text.substr(0, text.size() - scale.size()));
    if (number.empty()) return std::nullopt;
    // A lone "hundert" does not read, so "hundert millionen" is refused here. A leading "minus"
    // does not read either, as only parseWithKomma takes a sign.
    const std::optional<__int128> value = cardinal::words_to_number(number);
    if (!value) return std::nullopt;
    return fmt::format("{} {}", *value, scale);
  }
  return std::nullopt;
}

}  // namespace

RuleResult parse(std::string_view span) {
  const std::string lowered = text_routines::unicode_lower(span);
  const std::string_view text = text_routines::trim(lowered);
  if (text.find("komma") != std::string_view::npos) return parseWithKomma(text);
  return parseWithScale(text);
}

}  // namespace oskeline::itn::de::decimal
