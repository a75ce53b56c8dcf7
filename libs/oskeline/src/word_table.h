// The fixed word tables: built once on first use, keyed by views of constant
// text, looked up by whole keys compared byte for byte.
#pragma once

#include "libs/oskeline/src/lazy.h"

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace oskeline {

using TextTable = std::unordered_map<std::string_view, std::string_view>;
using NumberTable = std::unordered_map<std::string_view, std::int64_t>;
using WideNumberTable = std::unordered_map<std::string_view, __int128>;

template <typename Value>
std::unordered_map<std::string_view, Value> makeTable(
    std::initializer_list<std::pair<std::string_view, Value>> entries) {
  std::unordered_map<std::string_view, Value> table;
  table.reserve(entries.size());
  for (const auto& entry : entries) table.emplace(entry.first, entry.second);
  return table;
}

TextTable makeTextTable(std::initializer_list<std::pair<std::string_view, std::string_view>> entries);

}  // namespace oskeline
