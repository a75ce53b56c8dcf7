/*
 * Reads a French phrase with a decimal comma, or a count before a scale word such as "millions",
 * and writes it with digits. A scale word at the end is cut off and kept as typed while the words
 * before it are read; any other text must hold "virgule". Both paths work on a lower-cased copy
 * and take whole numbers from the cardinal reader, and a phrase that fits neither gives nothing.
 */
#include "libs/oskeline/src/itn/fr/decimal.h"

#include "libs/oskeline/src/itn/fr/cardinal.h"
#include "libs/oskeline/src/lowered_text.h"
#include "libs/oskeline/src/text_routines.h"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace oskeline::itn::fr::decimal {

namespace {

// Tested as plain endings, in this order ("famille" ends with "mille").
constexpr auto kFrenchDecimalScales = std::to_array<std::string_view>(
    {"trillions", "trillion", "billiards", "billiard", "billions", "billion", "milliards", "milliard", "millions",
     "million", "mille"});

constexpr auto kFrenchFractionDigits = std::to_array<std::pair<std::string_view, char>>({
    {"un", '1'},   {"une", '1'},    {"zero", '0'}, {"zéro", '0'}, {"deux", '2'}, {"trois", '3'},
    {"quatre", '4'}, {"cinq", '5'}, {"six", '6'},  {"sept", '7'}, {"huit", '8'}, {"neuf", '9'},
});

std::optional<__int128> parse_integer(std::string_view text) {
  text = text_routines::trim(text);
  if (text.empty()) return std::nullopt;
  const std::string lowered = text_routines::unicode_lower(text);
  // Zero is answered here because words_to_number declines the word "zero".
  if (lowered == "zero" || lowered == "zéro") return 0;
  return cardinal::words_to_number(lowered);
}

// Groups of three digits from the left, one U+0020 after each full group.
std::string groupFrenchFraction(std::string_view digits) {
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // The digits "5678" become "567 8": the space goes in before index 3, and the end never gets
    // one.
    if (i > 0 && i % 3 == 0) out += ' ';
    out += digits[i];
  }
  return out;
}

// A lower-case phrase with "virgule": "trois virgule quatorze" gives "3,14".
std::optional<std::string> parse_decimal(std::string_view text) {
  const char* sign = "";
  if (text.size() >= 6 && text.starts_with("moins ")) {
    sign = "-";
    text.remove_prefix(6);
  }
  std::string integer;
  std::string_view fractionWords;
  if (text.size() >= 8 && text.starts_with("virgule ")) {
    fractionWords = text.substr(8);
  } else {
    // The spaces on both sides are part of the mark, so a trimmed "trois virgule" has no match and
    // is declined.
    const std::size_t virgule = text.find(" virgule ");
    if (virgule == std::string_view::npos) return std::nullopt;
    const std::optional<__int128> value = parse_integer(text.substr(0, virgule));
    if (!value) return std::nullopt;
    integer = cardinal::write_grouped(*value);
    fractionWords = text.substr(virgule + 9);
  }
  std::string digits;
  for (const std::string_view word : text_routines::split_white_space(fractionWords)) {
    bool found = false;
    for (const auto& [spoken, digit] : kFrenchFractionDigits) {
      if (word == spoken) {
        digits += digit;
        found = true;
        break;
      }
    }
    if (found) continue;
    // Each word is read alone and its digits are appended, not added: "zéro cinq" keeps its
    // leading zero as "05", and "vingt-cinq" is one word that gives "25".
    const std::optional<__int128> value = cardinal::words_to_number(word);
    if (!value) return std::nullopt;
    digits += fmt::format("{}", *value);
  }
  if (digits.empty()) return std::nullopt;
  return fmt::format("{}{},{}", sign, integer, groupFrenchFraction(digits));
}

}  // namespace

RuleResult parse(std::string_view span) {
  const std::string_view typed = text_routines::trim(span);
  const LoweredText lowered = lower_keeping_offsets(typed);
  // This is a view into lowered, which must stay alive until the return.
  const std::string_view text = lowered.lowered;
  for (const std::string_view scale : kFrenchDecimalScales) {
    if (!text.ends_with(scale)) continue;
    const std::size_t scaleAt = text.size() - scale.size();
    // For "mille" alone this is empty, so no integer is read and the phrase is left for another
    // rule.
    const std::string_view number = text_routines::trim(text.substr(0, scaleAt));
    // The scale word keeps the capitals it was said with; its typed start
    // comes from the map, as lowering may change lengths before it.
    const std::string_view typedScale = typed.substr(lowered.typed_begin_of(scaleAt));
    if (number.find("virgule ") != std::string_view::npos) {
      if (std::optional<std::string> reading = parse_decimal(number)) return *reading + " " + std::string(typedScale);
    } else if (const std::optional<__int128> value = parse_integer(number)) {
      // The count is printed without grouping, unlike the integer part that parse_decimal writes.
      return fmt::format("{} {}", *value, typedScale);
    }
    return parse_decimal(text);
  }
  return parse_decimal(text);
}

}  // namespace oskeline::itn::fr::decimal
