#include "libs/oskeline/src/tn/hi/ordinal.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/hi/number_words.h"

#include <array>
#include <cstdint>

namespace oskeline::tn::hi::ordinal {

namespace {

constexpr std::array<std::string_view, 11> kHindiFixedOrdinals = {
    "",           "pehla",      "doosra",   "teesra",  "chautha", "paanchvaan",
    "chhathvaan", "saatvaan",   "aathvaan", "nauvaan", "dasvaan"};

}  // namespace

RuleResult parse(std::string_view text) {
  text = text_routines::trim(text);
  if (text.size() < 2) return std::nullopt;
  std::size_t suffix = 0;
  if (text.size() >= 4 && (text.ends_with("vaan") || text.ends_with("veen"))) {
    suffix = 4;
  } else if (text.size() > 2 && (text.ends_with("th") || text.ends_with("st") || text.ends_with("nd") ||
                                 text.ends_with("rd"))) {
    suffix = 2;
  } else {
    return std::nullopt;
  }
  const std::string_view digits = text.substr(0, text.size() - suffix);
  if (digits.empty() || !text_routines::all_ascii_digits(digits)) return std::nullopt;
  const std::optional<std::int64_t> value = text_routines::parse_i64(digits);
  if (!value || *value == 0) return std::nullopt;
  if (*value <= 10) return std::string(kHindiFixedOrdinals[static_cast<std::size_t>(*value)]);
  return number_to_words(*value) + "vaan";
}

}  // namespace oskeline::tn::hi::ordinal
