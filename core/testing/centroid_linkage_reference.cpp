/*
 * Builds the whole merge tree by exhaustive search. Each step recomputes the centroids of the
 * active clusters, finds the closest pair, records the merge and puts the joined cluster in place
 * of the two, until one is left.
 */
#include "core/testing/centroid_linkage_reference.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace korvello::testing {

std::vector<CentroidLinkageMerge> bruteForceCentroidLinkage(const std::vector<double>& data, std::size_t n,
                                                            std::size_t dim) {
  struct Cluster {
    std::size_t id;
    std::vector<std::size_t> members;
  };
  std::vector<Cluster> active;
  // Each observation starts as a cluster whose id is its row number.
  for (std::size_t i = 0; i < n; ++i) active.push_back({i, {i}});
  const auto centroid = [&](const Cluster& c) {
    std::vector<double> sum(dim, 0.0);
    for (std::size_t m : c.members) {
      for (std::size_t k = 0; k < dim; ++k) sum[k] += data[m * dim + k];
    }
    // The mean is taken over the original rows, so a cluster of three weighs three times a single
    // row when they merge.
    for (double& x : sum) x /= static_cast<double>(c.members.size());
    return sum;
  };
  std::vector<CentroidLinkageMerge> merges;
  // Written as `step + 1 < n` because `n - 1` would wrap around for n = 0.
  for (std::size_t step = 0; step + 1 < n; ++step) {
    double best = std::numeric_limits<double>::infinity();
    std::size_t bi = 0;
    std::size_t bj = 0;
    std::vector<std::vector<double>> centroids;
    for (const auto& cluster : active) centroids.push_back(centroid(cluster));
    for (std::size_t i = 0; i < active.size(); ++i) {
      const auto& ci = centroids[i];
      for (std::size_t j = i + 1; j < active.size(); ++j) {
        const auto& cj = centroids[j];
        double d = 0;
        for (std::size_t k = 0; k < dim; ++k) d += (ci[k] - cj[k]) * (ci[k] - cj[k]);
        // The search compares squared distances, and the strict `<` keeps the first pair among
        // equals.
        if (d < best) {
          best = d;
          bi = i;
          bj = j;
        }
      }
    }
    // New ids continue after the rows: with n = 4 the merges make clusters 4, 5 and 6.
    Cluster merged{n + step, active[bi].members};
    merged.members.insert(merged.members.end(), active[bj].members.begin(), active[bj].members.end());
    merges.push_back({std::min(active[bi].id, active[bj].id), std::max(active[bi].id, active[bj].id), std::sqrt(best),
                      merged.members.size()});
    // `bj` is greater than `bi`, so erasing it first leaves the position `bi` valid.
    active.erase(active.begin() + static_cast<std::ptrdiff_t>(bj));
    active.erase(active.begin() + static_cast<std::ptrdiff_t>(bi));
    active.push_back(std::move(merged));
  }
  return merges;
}

}  // namespace korvello::testing
