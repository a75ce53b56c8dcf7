// K-means with k-means++ seeding, used when the caller asks for an exact
// number of speakers. Randomness comes from SplitMix64 with a fixed seed, so
// the same points, k and seed give the same labels on every run.
//
// Pure functions and a plain generator value; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "libs/tessivane/clustering/float_matrix.h"

namespace tessivane {

// SplitMix64 over a 64-bit state.
class SplitMix64 {
public:
  explicit SplitMix64(std::uint64_t state) : state_(state) {}

  std::uint64_t next();
  // Uniform in [0, bound) without bias (bound > 0): the high half of a
  // 128-bit product, redrawn while its low half falls in the biased range.
  std::uint64_t nextIndex(std::uint64_t bound);
  // Uniform in [low, high) (low ≠ high, high − low finite): 24 random bits
  // scaled into the range, redrawn when the result rounds up to `high`.
  float nextFloat(float low, float high);

private:
  std::uint64_t state_;
};

struct NearestCentroids {
  std::vector<std::int64_t> labels;  // per point, the closest centroid (the lowest on ties)
  float inertia = 0;                 // Σ of the smallest squared distances
};

// Squared Euclidean distances over the points' length. Without centroids
// every label is 0 and the inertia infinite.
NearestCentroids nearestCentroids(const FloatMatrix& centroids, const FloatMatrix& points);

// Labels 0 … k − 1, one per point. No points, or an empty first point:
// empty. k ≤ 0 or min(k, n) = 1, or no initializations: all 0. k ≥ n: each
// point its own label. Otherwise the best of `initializations` runs (lowest
// inertia, the first on ties), run r seeded with `seed` + r.
std::vector<std::int64_t> kMeans(const FloatMatrix& points, std::int64_t k, std::int64_t maxIterations,
                                 std::int64_t initializations, std::uint64_t seed);

}  // namespace tessivane
