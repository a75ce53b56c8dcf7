// The lookup shared by every language's digit words: the word of an ASCII
// digit "0" to "9", nothing for any other character (digits of other
// scripts, full-width and superscript digits included). Constant data; any
// thread.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace oskeline {

using DigitWords = std::array<std::string_view, 10>;

constexpr std::optional<std::string_view> digitWordIn(const DigitWords& words, char32_t c) {
  if (c < U'0' || c - U'0' > 9) return std::nullopt;
  return words[c - U'0'];
}

}  // namespace oskeline
