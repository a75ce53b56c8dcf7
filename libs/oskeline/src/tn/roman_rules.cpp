#include "libs/oskeline/src/tn/roman_rules.h"

#include <array>
#include <string>

namespace oskeline::tn::roman_rules {

namespace {

std::string romanNumeral(int value) {
  static constexpr std::array<std::string_view, 10> kOnes = {"", "I", "II", "III", "IV", "V", "VI", "VII", "VIII",
                                                             "IX"};
  return std::string(static_cast<std::size_t>(value / 10), 'X') + std::string(kOnes[static_cast<std::size_t>(value % 10)]);
}

}  // namespace

std::optional<int> roman_value(std::string_view numeral) {
  if (numeral.empty() || numeral.size() > 8) return std::nullopt;
  for (int value = 1; value <= kMostRoman; ++value) {
    if (romanNumeral(value) == numeral) return value;
  }
  return std::nullopt;
}

bool is_capitalized_name(std::string_view word) {
  if (word.size() < 2) return false;
  std::size_t rest = 1;
  const unsigned char first = static_cast<unsigned char>(word[0]);
  if (first == 0xC3) {
    // U+00C0 to U+00DE but the multiplication sign: the Latin-1 capitals.
    const unsigned char second = word.size() > 1 ? static_cast<unsigned char>(word[1]) : 0;
    if (second < 0x80 || second > 0x9E || second == 0x97) return false;
    rest = 2;
  } else if (first < 'A' || first > 'Z') {
    return false;
  }
  if (rest == word.size()) return false;
  // The bytes of small letters: ASCII, and the accented letters of Latin-1
  // and Latin Extended-A and B (lead bytes C3 to C9, then continuations).
  for (const char c : word.substr(rest)) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (!((b >= 'a' && b <= 'z') || (b >= 0x80 && b <= 0xBF) || (b >= 0xC3 && b <= 0xC9))) return false;
  }
  return true;
}

}  // namespace oskeline::tn::roman_rules
