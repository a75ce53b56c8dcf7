#include "libs/oskeline/src/itn/de/telephone.h"

#include "libs/oskeline/src/text_routines.h"

#include <array>
#include <utility>

namespace oskeline::itn::de::telephone {

namespace {

constexpr auto kGermanTelephoneDigits = std::to_array<std::pair<std::string_view, char>>({
    {"null", '0'}, {"eins", '1'}, {"eine", '1'}, {"ein", '1'},  {"zwei", '2'},   {"drei", '3'},
    {"vier", '4'}, {"fünf", '5'}, {"sechs", '6'}, {"sieben", '7'}, {"acht", '8'}, {"neun", '9'},
});

// Two groups joined by "-", the first of half the digits (rounded down).
std::string germanHalves(std::string_view digits) {
  const std::size_t half = digits.size() / 2;
  return std::string(digits.substr(0, half)) + "-" + std::string(digits.substr(half));
}

}  // namespace

RuleResult parse(std::string_view span) {
  const std::string lowered = text_routines::unicode_lower(span);
  const std::vector<std::string_view> words = text_routines::split_white_space(text_routines::trim(lowered));
  if (words.size() < 7) return std::nullopt;
  std::string digits;
  for (const std::string_view word : words) {
    bool found = false;
    for (const auto& [spoken, digit] : kGermanTelephoneDigits) {
      if (word == spoken) {
        digits += digit;
        found = true;
        break;
      }
    }
    if (!found) return std::nullopt;
  }
  if (digits.size() <= 9) return germanHalves(digits);
  // An area code of four digits in parentheses, then the number in halves.
  return "(" + digits.substr(0, 4) + ") " + germanHalves(std::string_view(digits).substr(4));
}

}  // namespace oskeline::itn::de::telephone
