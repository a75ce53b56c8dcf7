// The vector arithmetic of the online diarizer's speaker records: plain
// single-precision loops summed in index order, so results are the same on
// every machine. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "libs/sondrel/diarization/offline/l2_normalized.h"

namespace sondrel::embedding_math {

inline float sumOfSquares(std::span<const float> values) {
  float sum = 0;
  for (float v : values) sum += v * v;
  return sum;
}

// The caller guarantees equal lengths.
inline float dotProduct(std::span<const float> a, std::span<const float> b) {
  float sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}

// The normalized mean of the `count` vectors `at(i)` that have the first
// one's length; none when there are none or the first one is empty.
template <class At>
std::optional<std::vector<float>> normalizedMeanOfFirstLength(std::size_t count, At at) {
  if (count == 0) return std::nullopt;
  const std::size_t dimension = at(0).size();
  if (dimension == 0) return std::nullopt;
  std::vector<float> sum(dimension, 0.0f);
  std::size_t summed = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::vector<float>& vector = at(i);
    if (vector.size() != dimension) continue;
    for (std::size_t k = 0; k < dimension; ++k) sum[k] += vector[k];
    ++summed;
  }
  const auto divisor = static_cast<float>(summed);
  for (float& v : sum) v /= divisor;
  return l2Normalized(sum);
}

}  // namespace sondrel::embedding_math
