/*
 * Builds the text tables from their listed entries and searches ordered pair lists from the front
 * for an exact form.
 */
#include "libs/oskeline/src/word_table.h"

namespace oskeline {

TextTable makeTextTable(std::initializer_list<std::pair<std::string_view, std::string_view>> entries) {
  return makeTable<std::string_view>(entries);
}

std::optional<std::string_view> counterpartOf(const PairList& pairs, std::string_view form) {
  for (const auto& [from, to] : pairs) {
    if (from == form) return to;
  }
  return std::nullopt;
}

}  // namespace oskeline
