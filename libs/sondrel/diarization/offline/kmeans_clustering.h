// K-means on unit-length rows with a seeded generator, which VBx uses to
// re-cluster embeddings to a fixed speaker count, and the resolution of the
// caller's speaker-count wishes into consistent bounds.
//
//   const auto [labels, centroids] = sondrel::KMeansClustering::cluster(rows, 3, 100, 42);
//
// Stateless; never throws on empty input. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace sondrel {

// The generator of k-means: a 64-bit linear congruential state, drawn into a
// range by Lemire's multiply-and-reject method.
class LinearCongruentialGenerator {
public:
  explicit LinearCongruentialGenerator(std::uint64_t state) : state_(state) {}
  // state = state × 6364136223846793005 + 1442695040888963407; returns the new state.
  std::uint64_t next();
  // A value in [0, bound); bound ≥ 1.
  std::uint64_t draw(std::uint64_t bound);

private:
  std::uint64_t state_;
};

struct ResolvedSpeakerCount {
  std::optional<std::int64_t> numSpeakers;  // equals both bounds when present
  std::int64_t minSpeakers = 1;
  std::int64_t maxSpeakers = 1;
  friend bool operator==(const ResolvedSpeakerCount&, const ResolvedSpeakerCount&) = default;
};

namespace SpeakerCountConstraints {
// 1 ≤ min ≤ max ≤ max(1, embeddingCount); contradictory bounds are repaired with a warning.
ResolvedSpeakerCount resolve(std::int64_t embeddingCount, std::optional<std::int64_t> numSpeakers,
                             std::optional<std::int64_t> minSpeakers, std::optional<std::int64_t> maxSpeakers);
}  // namespace SpeakerCountConstraints

namespace KMeansClustering {
struct Result {
  std::vector<std::int64_t> assignments;
  std::vector<std::vector<double>> centroids;
  friend bool operator==(const Result&, const Result&) = default;
};
// Rows must share the first row's length; maxIterations ≥ 0. No seed is seed 0.
Result cluster(const std::vector<std::vector<double>>& embeddings, std::int64_t k, std::int64_t maxIterations,
               std::optional<std::uint64_t> seed);
}  // namespace KMeansClustering

}  // namespace sondrel
