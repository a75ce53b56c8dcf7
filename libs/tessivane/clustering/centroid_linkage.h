// Agglomerative clustering of embeddings under centroid linkage, in single
// precision, over the condensed matrix of their Euclidean distances.
//
// The condensed matrix of n points holds the n(n − 1)/2 distances of the
// pairs i < j at index n·i − i(i + 1)/2 + (j − i − 1). The linkage has one
// row per merge, in merge order: [cluster a, cluster b, distance, size] with
// a < b, where ids below n are the points and n + k is the cluster merge k
// made. Ties in every nearest-neighbour search go to the lowest index.
//
// Pure functions; any thread. Distances must be finite.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "libs/tessivane/clustering/float_matrix.h"

namespace tessivane {

using LinkageMatrix = std::vector<std::array<float, 4>>;

struct CondensedDistances {
  std::vector<float> distances;
  std::size_t count = 0;  // n, the number of points
};

// Each pair's distance over the length of the pair's first row.
CondensedDistances condensedEuclideanDistances(const FloatMatrix& points);
// n − 1 rows; empty for fewer than two points.
LinkageMatrix centroidLinkage(const FloatMatrix& points);

}  // namespace tessivane
