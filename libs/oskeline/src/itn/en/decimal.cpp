#include "libs/oskeline/src/itn/en/decimal.h"

#include "libs/oskeline/src/itn/en/cardinal.h"
#include "libs/oskeline/src/text_routines.h"

#include <fmt/format.h>

#include <string>
#include <vector>

namespace oskeline::itn::en::decimal {

namespace {

// The scale words a decimal quantity may end with, tested in this order.
struct DecimalScale {
  std::string_view word;
  __int128 value;
};
constexpr DecimalScale kDecimalScales[] = {
    {"trillion", 1'000'000'000'000},
    {"billion", 1'000'000'000},
    {"million", 1'000'000},
    {"thousand", 1'000},
};

// The digits the fraction words spell: digit words one digit each, any
// other number word its value's digits, and a tens word with a unit word
// after it one two-digit group ("twenty five" is 25).
std::optional<std::string> fractionDigits(std::string_view words) {
  const std::vector<std::string_view> pieces = text_routines::split_white_space(words);
  const NumberTable& tens = cardinal::TENS.deref();
  std::string digits;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (const auto digit = cardinal::digit_word_to_char(pieces[i])) {
      digits += *digit;
      continue;
    }
    if (const auto ten = tens.find(pieces[i]); ten != tens.end() && i + 1 < pieces.size()) {
      const auto unit = cardinal::digit_word_to_char(pieces[i + 1]);
      if (unit && *unit != '0') {
        fmt::format_to(std::back_inserter(digits), "{}", ten->second + (*unit - '0'));
        ++i;
        continue;
      }
    }
    const std::optional<__int128> value = cardinal::words_to_number(pieces[i]);
    if (!value) return std::nullopt;
    fmt::format_to(std::back_inserter(digits), "{}", *value);
  }
  return digits;
}

// An optional sign, optional integer words, "point" and the fraction words.
std::optional<std::string> parse_point_decimal(std::string_view text) {
  bool negative = false;
  std::string_view integerWords;
  std::string_view fractionWords;
  bool barePoint = false;
  if (text.size() > 5) {
    if (text.starts_with("minus ")) {
      negative = true;
      text.remove_prefix(6);
    } else if (text.size() > 8 && text.starts_with("negative ")) {
      negative = true;
      text.remove_prefix(9);
    }
    if (text.size() >= 6 && text.starts_with("point ")) {
      barePoint = true;
      fractionWords = text.substr(6);
    }
  }
  std::string integerPart;
  if (!barePoint) {
    const std::size_t point = text.find(" point ");
    if (point == std::string_view::npos) return std::nullopt;
    integerWords = text.substr(0, point);
    fractionWords = text.substr(point + 7);
    if (!integerWords.empty()) {
      const std::optional<__int128> value = cardinal::words_to_number(integerWords);
      if (!value) return std::nullopt;
      integerPart = fmt::format("{}", *value);
    }
  }
  const std::optional<std::string> fraction = fractionDigits(fractionWords);
  if (!fraction || fraction->empty()) return std::nullopt;
  return fmt::format("{}{}.{}", negative ? "-" : "", integerPart, *fraction);
}

}  // namespace

RuleResult parse(std::string_view text) {
  const std::string_view trimmed = text_routines::trim(text);
  const std::string lowered = text_routines::unicode_lower(trimmed);
  for (const DecimalScale& scale : kDecimalScales) {
    if (!std::string_view(lowered).ends_with(scale.word)) continue;
    const std::string_view number =
        text_routines::trim(std::string_view(lowered).substr(0, lowered.size() - scale.word.size()));
    const std::string_view typedScale = text_routines::typed_ascii_suffix(trimmed, scale.word);
    // A number that holds a larger scale word is no count of this one.
    if (!cardinal::holds_scale_above(number, scale.value)) {
      if (number.find(" point ") != std::string_view::npos) {
        if (const auto value = parse_point_decimal(number)) return fmt::format("{} {}", *value, typedScale);
      } else if (const auto value = cardinal::words_to_number(number)) {
        return fmt::format("{} {}", *value, typedScale);
      }
    }
    break;
  }
  return parse_point_decimal(lowered);
}

}  // namespace oskeline::itn::en::decimal
