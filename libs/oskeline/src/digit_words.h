// The lookup shared by every language's digit words: the word of an ASCII
// digit "0" to "9", nothing for any other character (digits of other
// scripts, full-width and superscript digits included). Constant data; any
// thread.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace oskeline {

using DigitWords = std::array<std::string_view, 10>;

// `words` begins with the ten digit words: a language whose number words
// from zero upward are one list reads its digits from that list.
template <std::size_t N>
constexpr std::optional<std::string_view> digitWordIn(const std::array<std::string_view, N>& words, char32_t c) {
  static_assert(N >= 10);
  if (c < U'0' || c - U'0' > 9) return std::nullopt;
  return words[c - U'0'];
}

}  // namespace oskeline
