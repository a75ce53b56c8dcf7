/*
 * Finds the longest shared run with a table of run lengths kept as two rows, so memory grows with
 * the overlap and not with its square.
 */
#include "libs/sondrel/engines/overlapping_token_merge.h"

#include <algorithm>

namespace sondrel {

std::vector<std::int64_t> mergeOverlappingTokenIds(const std::vector<std::int64_t>& merged,
                                                   const std::vector<std::int64_t>& next, std::size_t overlap,
                                                   std::size_t minMatch) {
  if (merged.empty()) return next;
  if (next.empty()) return merged;
  const std::size_t tailCount = std::min(overlap, merged.size());
  const std::size_t headCount = std::min(overlap, next.size());
  const std::int64_t* tail = merged.data() + (merged.size() - tailCount);
  std::vector<std::size_t> previous(headCount + 1, 0), current(headCount + 1, 0);
  std::size_t bestRun = 0;
  std::size_t headEnd = 0;
  for (std::size_t i = 0; i < tailCount; ++i) {
    for (std::size_t j = 0; j < headCount; ++j) {
      current[j + 1] = tail[i] == next[j] ? previous[j] + 1 : 0;
      if (current[j + 1] > bestRun) {
        bestRun = current[j + 1];
        headEnd = j + 1;
      }
    }
    std::swap(previous, current);
  }
  std::vector<std::int64_t> result = merged;
  // `headEnd` counts from the start of `next`, so ids ahead of the run go too. With 5 6 7 and 9 6
  // 7 8, an overlap of 4 and `minMatch` 2, it is 3 and the result is 5 6 7 8.
  const std::size_t skip = bestRun < minMatch ? 0 : headEnd;
  result.insert(result.end(), next.begin() + static_cast<std::ptrdiff_t>(skip), next.end());
  return result;
}

}  // namespace sondrel
