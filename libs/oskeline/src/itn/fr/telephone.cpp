/*
 * Collects the digits of a spoken French telephone number word by word and writes them in pairs.
 * One word that is neither a digit, a repeat nor a two-digit number refuses the whole text. "zéro
 * six douze trente-quatre cinquante-six soixante-dix-huit" gives "06 12 34 56 78".
 */
#include "libs/oskeline/src/itn/fr/telephone.h"

#include "libs/oskeline/src/itn/fr/cardinal.h"
#include "libs/oskeline/src/text_routines.h"

#include <array>
#include <utility>
#include <vector>

namespace oskeline::itn::fr::telephone {

namespace {

constexpr auto kFrenchTelephoneDigits = std::to_array<std::pair<std::string_view, char>>({
    {"zero", '0'}, {"zéro", '0'}, {"un", '1'},  {"une", '1'},  {"deux", '2'}, {"trois", '3'},
    {"quatre", '4'}, {"cinq", '5'}, {"six", '6'}, {"sept", '7'}, {"huit", '8'}, {"neuf", '9'},
});

std::optional<char> digit_word_value(std::string_view word) {
  for (const auto& [spoken, digit] : kFrenchTelephoneDigits) {
    if (word == spoken) return digit;
  }
  return std::nullopt;
}

}  // namespace

RuleResult parse(std::string_view span) {
  const std::string lowered = text_routines::unicode_lower(span);
  const std::vector<std::string_view> words = text_routines::split_white_space(text_routines::trim(lowered));
  if (words.empty()) return std::nullopt;
  std::string digits;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    // "double deux" adds "22" and uses up both words. If no digit word follows, "double" itself
    // goes on to the tests below.
    if ((word == "double" || word == "triple") && i + 1 < words.size()) {
      if (const std::optional<char> digit = digit_word_value(words[i + 1])) {
        digits.append(word == "double" ? 2 : 3, *digit);
        ++i;
        continue;
      }
    }
    if (const std::optional<char> digit = digit_word_value(word)) {
      digits += *digit;
      continue;
    }
    const std::optional<__int128> value = cardinal::words_to_number(word);
    // Values below 10 were left to the digit table, and a value above 99 does not fit the two
    // digits added here.
    if (!value || *value < 10 || *value > 99) return std::nullopt;
    digits += static_cast<char>('0' + static_cast<int>(*value / 10));
    digits += static_cast<char>('0' + static_cast<int>(*value % 10));
  }
  if (digits.size() < 6) return std::nullopt;
  // Nine digits are a number said without its leading zero, unless the
  // first digit is that zero ("zéro un double deux ..." is no international
  // prefix).
  if (digits.size() == 9 && digits.front() != '0') digits.insert(digits.begin(), '0');
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && i % 2 == 0) out += ' ';
    // An odd count leaves the last digit alone: "1234567" becomes "12 34 56 7".
    out += digits[i];
  }
  return out;
}

}  // namespace oskeline::itn::fr::telephone
