// Alignment of the tokens of two consecutive, overlapping audio chunks:
// a suffix of the left list against a prefix of the right, a contiguous run
// near the end of the left and the start of the right, and a longest common
// subsequence as the merger's fallback. Pure functions.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "libs/sondrel/asr/manager/timed_token.h"

namespace sondrel {

struct SequenceMatch {
  std::int64_t leftStartIndex = 0;
  std::int64_t rightStartIndex = 0;
  std::int64_t length = 0;
  friend bool operator==(const SequenceMatch&, const SequenceMatch&) = default;
};

// The longest k (min(maxOverlap, counts) down to 2) for which the last k of
// left match the first k of right; none below 2.
std::optional<SequenceMatch> findSuffixPrefixMatch(const std::vector<TimedToken>& left,
                                                   const std::vector<TimedToken>& right, std::int64_t maxOverlap,
                                                   std::int64_t tolerance);

// Longer runs first, then the earliest left start within the last
// `maxOverlap` of left, then the earliest of the first `rightSearchLimit`
// right starts.
std::optional<SequenceMatch> findContiguousMatch(const std::vector<TimedToken>& left,
                                                 const std::vector<TimedToken>& right, std::int64_t maxOverlap,
                                                 std::int64_t rightSearchLimit, std::int64_t tolerance);

// Aligned pairs (length 1) in ascending order, strictly increasing on both
// sides; on a tie the walk back drops the right element.
template <class Element, class Predicate>
std::vector<SequenceMatch> longestCommonSubsequenceMatch(const std::vector<Element>& left,
                                                         const std::vector<Element>& right, Predicate isEqual) {
  const std::size_t m = left.size();
  const std::size_t n = right.size();
  std::vector<std::int64_t> table((m + 1) * (n + 1), 0);
  auto cell = [&](std::size_t i, std::size_t j) -> std::int64_t& { return table[i * (n + 1) + j]; };
  for (std::size_t i = 1; i <= m; ++i) {
    for (std::size_t j = 1; j <= n; ++j) {
      cell(i, j) = isEqual(left[i - 1], right[j - 1]) ? cell(i - 1, j - 1) + 1 : std::max(cell(i - 1, j), cell(i, j - 1));
    }
  }
  std::vector<SequenceMatch> pairs;
  std::size_t i = m;
  std::size_t j = n;
  while (i > 0 && j > 0) {
    if (isEqual(left[i - 1], right[j - 1])) {
      pairs.push_back({static_cast<std::int64_t>(i - 1), static_cast<std::int64_t>(j - 1), 1});
      --i;
      --j;
    } else if (cell(i - 1, j) > cell(i, j - 1)) {
      --i;
    } else {
      --j;
    }
  }
  return {pairs.rbegin(), pairs.rend()};
}

}  // namespace sondrel
