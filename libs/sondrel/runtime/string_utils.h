// Edit distance (insert, delete, substitute, each costing 1) of lists and of
// texts; texts compare user-perceived characters, canonically equivalent
// spellings being equal. Pure functions.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

namespace sondrel::StringUtils {

std::size_t levenshteinDistance(std::string_view a, std::string_view b);

template <class T>
std::size_t levenshteinDistance(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.empty()) return b.size();
  if (b.empty()) return a.size();
  std::vector<std::vector<std::size_t>> table(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t j = 0; j <= b.size(); ++j) table[0][j] = j;
  for (std::size_t i = 0; i <= a.size(); ++i) table[i][0] = i;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      table[i][j] = std::min({table[i - 1][j] + 1, table[i][j - 1] + 1,
                              table[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    }
  }
  return table[a.size()][b.size()];
}

}  // namespace sondrel::StringUtils
