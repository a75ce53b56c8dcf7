// A decoded token with its encoder frame, as the overlap searches between
// consecutive windows compare them. Plain value; pure functions.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

namespace sondrel {

struct TimedToken {
  std::int64_t id = 0;
  std::int64_t timestamp = -1;  // encoder frame; -1 when unknown
  friend bool operator==(const TimedToken&, const TimedToken&) = default;
};

// Pairs ids with frames when the frame list is given and as long; else every
// timestamp is -1.
std::vector<TimedToken> makeTimedTokens(const std::vector<std::int64_t>& ids,
                                        const std::optional<std::vector<std::int64_t>>& frames);

// Equal ids, and either timestamp unknown (negative) or the two within the tolerance.
bool timedTokensMatch(const TimedToken& a, const TimedToken& b, std::int64_t tolerance);

}  // namespace sondrel
