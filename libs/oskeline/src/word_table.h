// The fixed word tables: built once on first use, keyed by views of constant
// text, looked up by whole keys compared byte for byte. Maps are filled by
// one insert per entry in the listed order, a later equal key replacing the
// earlier value; lists keep their order and are allocated at their length.
// C++17, so that the grammar builder reads the same tables.
#pragma once

#include "libs/oskeline/src/lazy.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace oskeline {

using TextTable = std::unordered_map<std::string_view, std::string_view>;
using NumberTable = std::unordered_map<std::string_view, std::int64_t>;
using WideNumberTable = std::unordered_map<std::string_view, __int128>;
using WordList = std::vector<std::string_view>;
// (spoken or written form, its counterpart) in a fixed order.
using PairList = std::vector<std::pair<std::string_view, std::string_view>>;

template <typename Value>
std::unordered_map<std::string_view, Value> makeTable(
    std::initializer_list<std::pair<std::string_view, Value>> entries) {
  std::unordered_map<std::string_view, Value> table;
  table.reserve(entries.size());
  for (const auto& entry : entries) table.insert_or_assign(entry.first, entry.second);
  return table;
}

TextTable makeTextTable(std::initializer_list<std::pair<std::string_view, std::string_view>> entries);

// The counterpart of the first pair whose form is exactly `form`; nothing
// when no pair has it.
std::optional<std::string_view> counterpartOf(const PairList& pairs, std::string_view form);

constexpr __int128 powerOfTen(int exponent) {
  __int128 value = 1;
  for (int i = 0; i < exponent; ++i) value *= 10;
  return value;
}

}  // namespace oskeline
