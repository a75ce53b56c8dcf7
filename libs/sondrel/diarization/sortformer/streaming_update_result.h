// `StreamingUpdateResult`: one chunk's speaker probabilities after the state
// update: those of its core (final) and of its right context (tentative),
// `numSpeakers` per frame. Plain value, any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace sondrel {

struct StreamingUpdateResult {
  std::vector<float> confirmed;
  std::vector<float> tentative;
  std::int64_t numSpeakers = 4;

  StreamingUpdateResult() = default;
  StreamingUpdateResult(std::vector<float> confirmed_, std::vector<float> tentative_, std::int64_t numSpeakers_)
      : confirmed(std::move(confirmed_)), tentative(std::move(tentative_)), numSpeakers(numSpeakers_) {}

  std::int64_t confirmedFrameCount() const { return static_cast<std::int64_t>(confirmed.size()) / numSpeakers; }
  std::int64_t tentativeFrameCount() const { return static_cast<std::int64_t>(tentative.size()) / numSpeakers; }
};

}  // namespace sondrel
