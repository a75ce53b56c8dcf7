/*
 * Holds the number parse and the suffix tests that match_units and the measure rules build on.
 */
#include "libs/oskeline/src/tn/units.h"

#include "libs/oskeline/src/text_routines.h"

namespace oskeline::tn {

std::optional<unsigned __int128> parse_u128(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  constexpr unsigned __int128 kMaximum = ~static_cast<unsigned __int128>(0);
  unsigned __int128 value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<unsigned>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. The maximum ends in
    // 455: with all its digits but the last read, a final 5 still passes, while a final 6 lowers
    // the quotient by one and is refused.
    if (value > (kMaximum - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool unit_ends_text(std::string_view text, std::string_view key, bool letter_after_digit) {
  if (key.empty() || !text.ends_with(key)) return false;
  if (text.size() == key.size()) return true;
  const char before = text[text.size() - key.size() - 1];
  const bool asciiLetterKey =
      key.size() == 1 && ((key[0] >= 'A' && key[0] <= 'Z') || (key[0] >= 'a' && key[0] <= 'z'));
  const bool digitBefore = before >= '0' && before <= '9';
  // "s" after a digit is the plural of a decade ("1990s"), not seconds.
  if (asciiLetterKey) return before == ' ' || (letter_after_digit && digitBefore && key != "s");
  return before == ' ' || digitBefore;
}

// Call it only with a key that unit_ends_text accepted: the key's length is cut off without
// comparing its bytes.
std::string_view unit_number_text(std::string_view text, std::string_view key) {
  return text_routines::trim(text.substr(0, text.size() - key.size()));
}

bool is_word_unit(std::string_view lang, std::string_view key) {
  return key == "in" || (lang == "es" && key == "mi");
}

}  // namespace oskeline::tn
