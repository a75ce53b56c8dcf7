/*
 * Pairs token ids with encoder frames and compares two such tokens within a tolerance, letting an
 * unknown frame match any other.
 */
#include "libs/sondrel/asr/manager/timed_token.h"

namespace sondrel {

std::vector<TimedToken> makeTimedTokens(const std::vector<std::int64_t>& ids,
                                        const std::optional<std::vector<std::int64_t>>& frames) {
  const bool paired = frames && frames->size() == ids.size();
  std::vector<TimedToken> tokens;
  tokens.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) tokens.push_back({ids[i], paired ? (*frames)[i] : -1});
  return tokens;
}

bool timedTokensMatch(const TimedToken& a, const TimedToken& b, std::int64_t tolerance) {
  if (a.id != b.id) return false;
  if (a.timestamp < 0 || b.timestamp < 0) return true;
  // Frames are far from the 64-bit bounds, but a difference must not overflow.
  const std::uint64_t difference = a.timestamp > b.timestamp
                                       ? static_cast<std::uint64_t>(a.timestamp) - static_cast<std::uint64_t>(b.timestamp)
                                       : static_cast<std::uint64_t>(b.timestamp) - static_cast<std::uint64_t>(a.timestamp);
  // A negative tolerance matches no two known frames; without the first test the cast would turn
  // it into a huge limit. Frames 10 and 12 match with tolerance 2, not with 1.
  return tolerance >= 0 && difference <= static_cast<std::uint64_t>(tolerance);
}

}  // namespace sondrel
