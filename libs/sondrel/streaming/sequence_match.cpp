/*
 * Looks for tokens that the end of one list shares with the start of the next, trying run lengths
 * from the longest allowed down to 2, so the first run that fits is the answer. The two searches
 * differ in which start positions they try, and both leave the token-by-token comparison to
 * timedRunsMatch. No state outlives a call, and finding nothing gives an empty optional.
 */
#include "libs/sondrel/streaming/sequence_match.h"

#include <algorithm>

namespace sondrel {
namespace {

// Indexes without bounds checks, so callers must keep start + length within each list.
bool timedRunsMatch(const std::vector<TimedToken>& left, std::int64_t leftStart, const std::vector<TimedToken>& right,
               std::int64_t rightStart, std::int64_t length, std::int64_t tolerance) {
  for (std::int64_t i = 0; i < length; ++i) {
    if (!timedTokensMatch(left[static_cast<std::size_t>(leftStart + i)], right[static_cast<std::size_t>(rightStart + i)],
                          tolerance)) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<SequenceMatch> findSuffixPrefixMatch(const std::vector<TimedToken>& left,
                                                   const std::vector<TimedToken>& right, std::int64_t maxOverlap,
                                                   std::int64_t tolerance) {
  const auto n = static_cast<std::int64_t>(left.size());
  const auto m = static_cast<std::int64_t>(right.size());
  const std::int64_t first = std::min(maxOverlap, n);
  if (first < 2 || m < 2) return std::nullopt;
  // For ids 5 6 7 8 against 7 8 9, k = 3 fails on 6 7 8; k = 2 then compares 7 8 with 7 8 and
  // gives {2, 0, 2}.
  for (std::int64_t k = std::min(first, m); k >= 2; --k) {
    if (timedRunsMatch(left, n - k, right, 0, k, tolerance)) return SequenceMatch{n - k, 0, k};
  }
  return std::nullopt;
}

std::optional<SequenceMatch> findContiguousMatch(const std::vector<TimedToken>& left,
                                                 const std::vector<TimedToken>& right, std::int64_t maxOverlap,
                                                 std::int64_t rightSearchLimit, std::int64_t tolerance) {
  const auto n = static_cast<std::int64_t>(left.size());
  const auto m = static_cast<std::int64_t>(right.size());
  if (n < 2 || m < 2) return std::nullopt;
  const std::int64_t leftFirst = std::max<std::int64_t>(n - maxOverlap, 0);
  // A k above n needs no clamp: n - k is then negative and the j loop does not run.
  for (std::int64_t k = std::min(m, maxOverlap); k >= 2; --k) {
    for (std::int64_t j = leftFirst; j <= n - k; ++j) {
      // A run of k fits in right up to start m - k, hence the exclusive end m - k + 1, unless the
      // limit is lower.
      const std::int64_t rightEnd = std::min(m - k + 1, rightSearchLimit);
      for (std::int64_t q = 0; q < rightEnd; ++q) {
        if (timedRunsMatch(left, j, right, q, k, tolerance)) return SequenceMatch{j, q, k};
      }
    }
  }
  return std::nullopt;
}

}  // namespace sondrel
