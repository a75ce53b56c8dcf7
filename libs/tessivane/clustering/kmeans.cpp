/*
 * Groups points by running seeded k-means several times and keeping the labels of the tightest
 * run. kMeans settles the trivial cases first, then gives each run its own generator; runKMeans
 * seeds and refines the centroids, and nearestCentroids does the assigning, both inside the loop
 * and for the final labels. The results hang on the exact sequence of random draws, so adding,
 * dropping or reordering a draw changes the labels. All points are read at the length of the first
 * one, or of the point itself, so they must share one length.
 */
#include "libs/tessivane/clustering/kmeans.h"

#include <algorithm>
#include <limits>

#include "platform/accelerate/vector_ops.h"

namespace tessivane {
namespace {

// The centroids of one run: k-means++ seeding, then Lloyd's iterations.
FloatMatrix runKMeans(const FloatMatrix& points, std::size_t clusters, std::int64_t maxIterations,
                      SplitMix64& random) {
  const std::size_t n = points.size();
  const std::size_t dimension = points.front().size();
  FloatMatrix centroids;
  centroids.push_back(points[random.nextIndex(n)]);
  std::vector<float> nearest(n);
  while (centroids.size() < clusters) {
    for (std::size_t i = 0; i < n; ++i) {
      float best = std::numeric_limits<float>::infinity();
      for (const FloatVector& centroid : centroids) {
        best = std::min(best, korvello::accelerate::distanceSquared(points[i].data(), centroid.data(), dimension));
      }
      nearest[i] = best;
    }
    const float total = korvello::accelerate::sum(nearest.data(), n);
    if (total > 0) {
      const float target = random.nextFloat(0, total);
      // The last point is the fallback if rounding leaves the running sum short of a target drawn
      // from the separately computed total. Otherwise a point is picked in proportion to its
      // squared distance: for distances 0, 1, 4 and a target of 3 the running sums are 0, 1, 5, so
      // the third point is chosen.
      std::size_t chosen = n - 1;
      float running = 0;
      for (std::size_t i = 0; i < n; ++i) {
        running += nearest[i];
        if (running >= target) {
          chosen = i;
          break;
        }
      }
      centroids.push_back(points[chosen]);
    } else {
      // Every point sits on a centroid already: take them by index.
      centroids.push_back(points[centroids.size() % n]);
    }
  }

  std::vector<std::int64_t> previous(n, 0);
  for (std::int64_t iteration = 0; iteration < maxIterations; ++iteration) {
    std::vector<std::int64_t> labels = nearestCentroids(centroids, points).labels;
    // Labels that repeat the previous round's would give the same means again, so nothing more can
    // move.
    if (labels == previous) break;
    FloatMatrix sums(clusters, FloatVector(dimension, 0.0f));
    std::vector<std::size_t> counts(clusters, 0);
    for (std::size_t i = 0; i < n; ++i) {
      const auto label = static_cast<std::size_t>(labels[i]);
      korvello::accelerate::add(sums[label].data(), points[i].data(), sums[label].data(), dimension);
      ++counts[label];
    }
    for (std::size_t c = 0; c < clusters; ++c) {
      // An empty cluster keeps its centroid where it was.
      if (counts[c] == 0) continue;
      korvello::accelerate::scale(sums[c].data(), 1.0f / static_cast<float>(counts[c]), centroids[c].data(),
                                  dimension);
    }
    previous = std::move(labels);
  }
  return centroids;
}

}  // namespace

std::uint64_t SplitMix64::next() {
  state_ += 0x9E3779B97F4A7C15ull;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::uint64_t SplitMix64::nextIndex(std::uint64_t bound) {
  unsigned __int128 product = static_cast<unsigned __int128>(next()) * bound;
  // The threshold is 2^64 mod bound, which is below bound, so the costly division can wait until
  // the low half is that small. For a bound of 6 it is 4: low halves 0 to 3 are redrawn. For a
  // power of two it is 0 and nothing is.
  if (static_cast<std::uint64_t>(product) < bound) {
    const std::uint64_t threshold = (0 - bound) % bound;
    while (static_cast<std::uint64_t>(product) < threshold) {
      product = static_cast<unsigned __int128>(next()) * bound;
    }
  }
  return static_cast<std::uint64_t>(product >> 64);
}

float SplitMix64::nextFloat(float low, float high) {
  const float width = high - low;
  for (;;) {
    // A float holds 24 bits exactly, so the unit value is not rounded and stays below 1.
    const float unit = static_cast<float>(next() & 0xFFFFFFu) * 0x1p-24f;
    const float value = low + width * unit;
    // In [2, 3) the largest unit value gives 3 − 2^−24, which rounds to 3 and is drawn again.
    if (value != high) return value;
  }
}

NearestCentroids nearestCentroids(const FloatMatrix& centroids, const FloatMatrix& points) {
  NearestCentroids result;
  result.labels.assign(points.size(), 0);
  if (centroids.empty()) {
    result.inertia = std::numeric_limits<float>::infinity();
    return result;
  }
  for (std::size_t i = 0; i < points.size(); ++i) {
    float best = std::numeric_limits<float>::infinity();
    for (std::size_t c = 0; c < centroids.size(); ++c) {
      const float squared =
          korvello::accelerate::distanceSquared(points[i].data(), centroids[c].data(), points[i].size());
      if (squared < best) {
        best = squared;
        result.labels[i] = static_cast<std::int64_t>(c);
      }
    }
    result.inertia += best;
  }
  return result;
}

std::vector<std::int64_t> kMeans(const FloatMatrix& points, std::int64_t k, std::int64_t maxIterations,
                                 std::int64_t initializations, std::uint64_t seed) {
  const std::size_t n = points.size();
  if (n == 0 || points.front().empty()) return {};
  const std::int64_t clusters = std::min(static_cast<std::int64_t>(n), k);
  if (k <= 0 || clusters == 1) return std::vector<std::int64_t>(n, 0);
  // Past this exit 2 ≤ clusters < n holds, which is what runKMeans is called with.
  if (k >= static_cast<std::int64_t>(n)) {
    std::vector<std::int64_t> own(n);
    for (std::size_t i = 0; i < n; ++i) own[i] = static_cast<std::int64_t>(i);
    return own;
  }
  std::vector<std::int64_t> bestLabels(n, 0);
  float bestInertia = std::numeric_limits<float>::infinity();
  for (std::int64_t run = 0; run < initializations; ++run) {
    SplitMix64 random(seed + static_cast<std::uint64_t>(run));
    const FloatMatrix centroids = runKMeans(points, static_cast<std::size_t>(clusters), maxIterations, random);
    // A run cut off by maxIterations has moved its centroids since it last assigned labels, so the
    // points are assigned afresh.
    NearestCentroids final = nearestCentroids(centroids, points);
    if (final.inertia < bestInertia) {
      bestInertia = final.inertia;
      bestLabels = std::move(final.labels);
    }
  }
  return bestLabels;
}

}  // namespace tessivane
