#include "libs/oskeline/src/tn/digit_reading.h"

#include "libs/oskeline/src/text_routines.h"

namespace oskeline::tn {

std::vector<std::string_view> digit_names_of(const DigitWords& names, std::string_view text) {
  std::vector<std::string_view> words;
  // No byte of a multi-byte character is an ASCII digit.
  for (const char c : text) {
    if (c >= '0' && c <= '9') words.push_back(names[static_cast<std::size_t>(c - '0')]);
  }
  return words;
}

std::string spell_digits_with(const DigitWords& names, std::string_view text) {
  return text_routines::join_words(digit_names_of(names, text));
}

}  // namespace oskeline::tn
