#include "libs/oskeline/src/tn/de/ordinal.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/de/number_words.h"

#include <array>
#include <cstdint>

namespace oskeline::tn::de::ordinal {

namespace {

constexpr std::array<std::string_view, 9> kGermanFixedOrdinals = {
    "", "erste", "zweite", "dritte", "vierte", "fuenfte", "sechste", "siebte", "achte"};

// The ordinal of 1 to 19.
std::string germanSmallOrdinal(std::uint32_t value) {
  if (value <= 8) return std::string(kGermanFixedOrdinals[value]);
  return number_to_words(value) + "te";
}

}  // namespace

RuleResult parse(std::string_view text) {
  text = text_routines::trim(text);
  if (text.size() < 2 || text.back() != '.') return std::nullopt;
  const std::string_view digits = text.substr(0, text.size() - 1);
  if (!text_routines::all_ascii_digits(digits)) return std::nullopt;
  const std::optional<std::uint32_t> value = text_routines::parse_u32(digits);
  if (!value || *value == 0) return std::nullopt;
  if (*value < 20) return germanSmallOrdinal(*value);
  const std::string words = number_to_words(*value);
  // A hundred and more ending in 1 to 19 takes that ending's ordinal
  // ("einhunderterste", not "einhunderteinsste").
  const std::uint32_t rest = *value % 100;
  if (*value >= 100 && rest >= 1 && rest <= 19) {
    const std::string restWords = number_to_words(rest);
    if (words.ends_with(restWords)) {
      return words.substr(0, words.size() - restWords.size()) + germanSmallOrdinal(rest);
    }
  }
  return words + "ste";
}

}  // namespace oskeline::tn::de::ordinal
