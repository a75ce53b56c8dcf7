/*
 * Reads digits with an English ordinal ending as their value. The ending is not matched to the
 * number: "21st" and "21th" both give 21.
 */
#include "libs/oskeline/src/tn/ordinal_suffix.h"

#include "libs/oskeline/src/text_routines.h"

namespace oskeline::tn::ordinal_suffix {

std::optional<std::int64_t> english_suffixed_value(std::string_view text) {
  if (text.size() <= 2) return std::nullopt;
  if (!text.ends_with("st") && !text.ends_with("nd") && !text.ends_with("rd") && !text.ends_with("th")) {
    return std::nullopt;
  }
  const std::string_view digits = text.substr(0, text.size() - 2);
  if (!text_routines::all_ascii_digits(digits)) return std::nullopt;
  const std::optional<std::int64_t> value = text_routines::parse_i64(digits);
  // Refuses "0th" as well as digits that parse_i64 cannot turn into a value.
  if (!value || *value < 1) return std::nullopt;
  return value;
}

}  // namespace oskeline::tn::ordinal_suffix
