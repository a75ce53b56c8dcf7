/*
 * Reads ordinals as "di" and the number's words. Both entry points trim the text and return
 * nothing if it does not fit; Roman numerals are handled by roman alone, because parse accepts
 * nothing but ASCII digits after the ordinal mark.
 */
#include "libs/oskeline/src/tn/zh/ordinal.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/ordinal_suffix.h"
#include "libs/oskeline/src/tn/roman_rules.h"
#include "libs/oskeline/src/tn/zh/number_words.h"

namespace oskeline::tn::zh::ordinal {

RuleResult roman(std::string_view text) {
  text = text_routines::trim(text);
  constexpr std::string_view kChineseOrdinalPrefix = "\u7B2C";  // 第
  if (!text.starts_with(kChineseOrdinalPrefix)) return std::nullopt;
  const std::string_view numeral = text_routines::trim(text.substr(kChineseOrdinalPrefix.size()));
  // Letters outside I, V and X are turned away before the numeral is valued.
  if (numeral.empty() || numeral.find_first_not_of("IVX") != std::string_view::npos) return std::nullopt;
  const std::optional<int> value = roman_rules::roman_value(numeral);
  if (!value) return std::nullopt;
  return "di " + number_to_words(*value);
}

RuleResult parse(std::string_view text) {
  text = text_routines::trim(text);
  // The ordinal mark takes three bytes by itself, and the shortest English form, such as "1st",
  // has three as well.
  if (text.size() < 3) return std::nullopt;
  constexpr std::string_view kChineseOrdinalPrefix = "\u7B2C";  // 第
  if (text.starts_with(kChineseOrdinalPrefix)) {
    const std::string_view digits = text_routines::trim(text.substr(kChineseOrdinalPrefix.size()));
    if (digits.empty() || !text_routines::all_ascii_digits(digits)) return std::nullopt;
    const std::optional<std::int64_t> value = text_routines::parse_i64(digits);
    // Ordinals start at one, so "第0" is refused.
    if (!value || *value < 1) return std::nullopt;
    return "di " + number_to_words(*value);
  }
  const std::optional<std::int64_t> value = ordinal_suffix::english_suffixed_value(text);
  if (!value) return std::nullopt;
  return "di " + number_to_words(*value);
}

}  // namespace oskeline::tn::zh::ordinal
