// Test support: centroid-linkage clustering done the primitive way, as the
// answer that the clustering kernels of the speech libraries are checked
// against. No heaps, no nearest-neighbour lists: every step merges the
// closest pair of active clusters, whose positions are the means of their
// members, computed afresh in double precision. Quadratic per step, so for
// small inputs only. Pure function; any thread.
#pragma once

#include <cstddef>
#include <vector>

namespace korvello::testing {

struct CentroidLinkageMerge {
  std::size_t a;  // the lower cluster id: below n an observation, n + j the cluster merge j made
  std::size_t b;
  double distance;
  std::size_t size;
};

// `data` holds n rows of `dim` values. Ties go to the first pair in the
// order of the active list (observations first, then merged clusters in the
// order they were made). Fewer than two rows give no merge.
std::vector<CentroidLinkageMerge> bruteForceCentroidLinkage(const std::vector<double>& data, std::size_t n,
                                                            std::size_t dim);

}  // namespace korvello::testing
