// Reading a closed set of values back from the raw texts they are stored as.
#pragma once

#include <optional>
#include <ranges>
#include <string_view>

namespace korvello {

// The value of `all` whose `rawValue(value)` is exactly `text` (found by
// argument-dependent lookup beside the value's type); nothing when no value
// has that text. Comparison is exact and case-sensitive, as stored texts are.
template <std::ranges::input_range Values>
constexpr std::optional<std::ranges::range_value_t<Values>> valueFromRawText(const Values& all,
                                                                             std::string_view text) {
  for (const auto& value : all) {
    if (rawValue(value) == text) return value;
  }
  return std::nullopt;
}

}  // namespace korvello
