/*
 * Computes one minus the normalised dot product of two vectors, with the degenerate inputs
 * answered before any division, and fills a matrix by doing so for each pair of rows.
 */
#include "libs/tessivane/clustering/cosine_distance.h"

#include <algorithm>
#include <cmath>

#include "platform/accelerate/vector_ops.h"

namespace tessivane {

float cosineDistance(const FloatVector& a, const FloatVector& b) {
  if (a.empty() || a.size() != b.size()) return 1;
  const float dot = korvello::accelerate::dotProduct(a.data(), b.data(), a.size());
  const float squaresA = korvello::accelerate::sumOfSquares(a.data(), a.size());
  const float squaresB = korvello::accelerate::sumOfSquares(b.data(), b.size());
  // Written as a negation so that a NaN sum is caught too, besides a zero one that would divide by
  // 0.
  if (!(squaresA > 0) || !(squaresB > 0)) return 1;
  // Rounding can push opposite vectors slightly past 2.
  const float distance = std::min(1 - dot / (std::sqrt(squaresA) * std::sqrt(squaresB)), 2.0f);
  // Rounding can take a vector's distance to itself just below 0.
  return distance >= 0 ? distance : 0;
}

FloatMatrix cosineDistanceMatrix(const FloatMatrix& a, const FloatMatrix& b) {
  if (a.empty() || b.empty()) return {};
  FloatMatrix result(a.size(), FloatVector(b.size()));
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (std::size_t j = 0; j < b.size(); ++j) result[i][j] = cosineDistance(a[i], b[j]);
  }
  return result;
}

}  // namespace tessivane
