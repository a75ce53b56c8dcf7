/*
 * Resolves speaker-count wishes into bounds and groups embeddings by k-means with reproducible
 * random choices. cluster() handles degenerate input first, then scales the rows to unit length,
 * picks starting centroids by a shuffle and alternates between assigning rows and averaging them
 * until the labels repeat or the iteration limit is reached. One generator serves both the shuffle
 * and the reseeding of empty clusters, so the number and order of its draws are part of what a
 * seed determines.
 */
#include "libs/sondrel/diarization/offline/kmeans_clustering.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "libs/sondrel/diarization/offline/ahc_clustering.h"
#include "libs/sondrel/runtime/app_logger.h"

namespace sondrel {

std::uint64_t LinearCongruentialGenerator::next() {
  // Unsigned overflow supplies the modulo 2^64. Multiplier and increment are both odd, so the
  // lowest bit merely alternates; draw() therefore takes its result from the high word.
  state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
  return state_;
}

std::uint64_t LinearCongruentialGenerator::draw(std::uint64_t bound) {
  unsigned __int128 product = static_cast<unsigned __int128>(next()) * bound;
  auto low = static_cast<std::uint64_t>(product);
  // The high word alone would favour some results, so products with a low word under 2^64 mod
  // bound are redrawn. For bound 3 the threshold is 1 and only a low word of 0 is rejected. As the
  // threshold is below bound, this test spares most small bounds the division.
  if (low < bound) {
    const std::uint64_t threshold = (0 - bound) % bound;  // (2^64 − bound) mod bound
    while (low < threshold) {
      product = static_cast<unsigned __int128>(next()) * bound;
      low = static_cast<std::uint64_t>(product);
    }
  }
  return static_cast<std::uint64_t>(product >> 64);
}

namespace SpeakerCountConstraints {

ResolvedSpeakerCount resolve(std::int64_t embeddingCount, std::optional<std::int64_t> numSpeakers,
                             std::optional<std::int64_t> minSpeakers, std::optional<std::int64_t> maxSpeakers) {
  // Not deleted, so it stays usable while other statics are destroyed at exit.
  static const AppLogger* logger = new AppLogger("SpeakerCountConstraints");
  std::int64_t upper = 0;
  std::int64_t lower = 0;
  // An exact count overrides both bounds. It is still clamped below: 7 speakers for 4 embeddings
  // become 4, and 0 becomes 1.
  if (numSpeakers) {
    upper = lower = *numSpeakers;
  } else {
    upper = maxSpeakers.value_or(embeddingCount);
    lower = minSpeakers.value_or(1);
  }
  upper = std::max<std::int64_t>(1, std::min(upper, embeddingCount));
  lower = std::max<std::int64_t>(1, std::min(lower, embeddingCount));
  if (upper < lower) {
    // The logged values are already clamped: a minimum of 20 and a maximum of 2 for 10 embeddings
    // are reported as 10 and 2.
    logger->warning(fmt::format("minSpeakers ({}) > maxSpeakers ({}); clamping minSpeakers to {}", lower, upper, upper));
    lower = upper;
  }
  // A given numSpeakers makes both bounds equal, so the fallback is reached only when it is empty.
  // Equal bounds from min and max alone also count as an exact number.
  const std::optional<std::int64_t> resolved = lower == upper ? std::optional<std::int64_t>(lower) : numSpeakers;
  logger->debug(fmt::format("Resolved constraints: numSpeakers={}, min={}, max={}",
                            resolved ? std::to_string(*resolved) : std::string("nil"), lower, upper));
  return {resolved, lower, upper};
}

}  // namespace SpeakerCountConstraints

namespace KMeansClustering {
namespace {

constexpr double kFarthest = std::numeric_limits<double>::max();  // 1.7976931348623157e308

double squaredDistance(const std::vector<double>& a, const std::vector<double>& b) {
  // The search in cluster() starts from this same value and needs a strictly smaller one, so a
  // centroid of another length is not chosen.
  if (a.size() != b.size()) return kFarthest;
  double sum = 0;
  for (std::size_t k = 0; k < a.size(); ++k) {
    const double d = a[k] - b[k];
    sum += d * d;
  }
  return sum;
}

}  // namespace

Result cluster(const std::vector<std::vector<double>>& embeddings, std::int64_t k, std::int64_t maxIterations,
               std::optional<std::uint64_t> seed) {
  static const AppLogger* logger = new AppLogger("KMeansClustering");
  const auto interval = diarizationSignposter().beginInterval("KMeans Clustering");

  const auto n = static_cast<std::int64_t>(embeddings.size());
  if (n == 0) return {};
  const std::size_t dimension = embeddings.front().size();
  // Tested before k >= n, so rows without values all get label 0 and no centroids, even when k
  // equals the row count.
  if (dimension == 0) return {std::vector<std::int64_t>(static_cast<std::size_t>(n), 0), {}};
  const std::int64_t kk = std::min(n, k);
  if (kk <= 0) return {std::vector<std::int64_t>(static_cast<std::size_t>(n), 0), {}};
  if (k >= n) {
    Result own{std::vector<std::int64_t>(static_cast<std::size_t>(n)), embeddings};
    for (std::int64_t i = 0; i < n; ++i) own.assignments[static_cast<std::size_t>(i)] = i;
    return own;
  }

  LinearCongruentialGenerator generator(seed.value_or(0));

  // On unit rows the squared distance is 2 - 2·cos, so grouping follows direction, not length.
  // Rows with a norm of 1e-10 or less stay as they are, which avoids dividing by zero.
  std::vector<std::vector<double>> unit = embeddings;
  for (auto& row : unit) {
    double squares = 0;
    for (double x : row) squares += x * x;
    const double norm = std::sqrt(squares);
    if (norm > 1e-10) {
      const double scale = 1.0 / norm;
      for (double& x : row) x *= scale;
    }
  }

  std::vector<std::size_t> order(static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // A Fisher-Yates shuffle whose first kk entries become the starting rows, distinct by index
  // though perhaps equal in value. It runs over all rows: stopping at kk would shift the later
  // reseeding draws and change the results for a given seed.
  for (std::size_t i = 0; i + 1 < order.size(); ++i) {
    const auto j = i + static_cast<std::size_t>(generator.draw(order.size() - i));
    std::swap(order[i], order[j]);
  }
  std::vector<std::vector<double>> centroids;
  for (std::int64_t c = 0; c < kk; ++c) centroids.push_back(unit[order[static_cast<std::size_t>(c)]]);

  // Starting from all zeros means that a first assignment of all zeros already counts as settled
  // and returns the starting centroids.
  std::vector<std::int64_t> previous(static_cast<std::size_t>(n), 0);
  if (maxIterations == 0) return {previous, centroids};

  for (std::int64_t iteration = 0;; ++iteration) {
    std::vector<std::int64_t> assignment(static_cast<std::size_t>(n), 0);
    for (std::size_t row = 0; row < unit.size(); ++row) {
      double best = kFarthest;
      std::int64_t chosen = 0;
      for (std::size_t c = 0; c < centroids.size(); ++c) {
        const double d = squaredDistance(unit[row], centroids[c]);
        // Ties go to the lowest index, so of several equal centroids only the first collects rows
        // and the others end up empty.
        if (d < best) {
          best = d;
          chosen = static_cast<std::int64_t>(c);
        }
      }
      assignment[row] = chosen;
    }
    if (assignment == previous) return {assignment, centroids};

    // The new centroids are plain means and are not scaled back to unit length.
    std::vector<std::vector<double>> next(static_cast<std::size_t>(kk));
    for (std::int64_t c = 0; c < kk; ++c) {
      std::vector<double> sum(dimension, 0.0);
      std::int64_t count = 0;
      for (std::size_t row = 0; row < unit.size(); ++row) {
        if (assignment[row] != c) continue;
        const std::size_t width = std::min(dimension, unit[row].size());
        for (std::size_t d = 0; d < width; ++d) sum[d] += unit[row][d];
        ++count;
      }
      if (count == 0) {
        // The drawn row may equal another centroid, so the cluster can be empty again in the next
        // round.
        next[static_cast<std::size_t>(c)] = unit[static_cast<std::size_t>(generator.draw(static_cast<std::uint64_t>(n)))];
      } else {
        const double scale = 1.0 / static_cast<double>(count);
        for (double& x : sum) x *= scale;
        next[static_cast<std::size_t>(c)] = std::move(sum);
      }
    }
    if (iteration >= 81) logger->warning(fmt::format("K-Means slow convergence at iteration {}", iteration + 1));
    // Here the centroids are the means of the returned labels, whereas the return on settled
    // labels gives the centroids those labels were measured against. The limit is matched by
    // equality, hence the need for maxIterations ≥ 0.
    if (iteration + 1 == maxIterations) return {assignment, next};
    previous = std::move(assignment);
    centroids = std::move(next);
  }
}

}  // namespace KMeansClustering
}  // namespace sondrel
