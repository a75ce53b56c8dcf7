/*
 * Reads ordinals as "dai" plus the number words. The Japanese prefix form is tried first; a text
 * it does not accept, such as a prefix followed by zero, goes on to the shared reader of English
 * suffixes, whose refusal is final.
 */
#include "libs/oskeline/src/tn/ja/ordinal.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/ja/number_words.h"
#include "libs/oskeline/src/tn/ordinal_suffix.h"

namespace oskeline::tn::ja::ordinal {

RuleResult parse(std::string_view text) {
  text = text_routines::trim(text);
  constexpr std::string_view kJapaneseOrdinalPrefix = "\u7B2C";  // 第
  if (text.starts_with(kJapaneseOrdinalPrefix)) {
    const std::string_view digits = text.substr(kJapaneseOrdinalPrefix.size());
    if (!digits.empty() && text_routines::all_ascii_digits(digits)) {
      const std::optional<std::int64_t> value = text_routines::parse_i64(digits);
      if (value && *value >= 1) return "dai " + number_to_words(*value);
    }
  }
  const std::optional<std::int64_t> value = ordinal_suffix::english_suffixed_value(text);
  if (!value) return std::nullopt;
  return "dai " + number_to_words(*value);
}

}  // namespace oskeline::tn::ja::ordinal
