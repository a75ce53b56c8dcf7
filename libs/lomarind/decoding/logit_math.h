// The single-precision reductions that the samplers, the timestamp rules and
// the no-speech probability share: the largest value and log Σ exp(x − max).
// Internal to libs/lomarind/decoding. Stateless; any thread.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

namespace lomarind::logit_math {

struct LogSumExp {
  float max = -std::numeric_limits<float>::infinity();
  // Σ exp(x − max), summed in order, and its log; 1 and 0 when `max` is
  // not finite (nothing, or only −∞ or +∞, to sum).
  float sum = 1;
  float logSum = 0;
  // log Σ exp(x): −∞ for no values or only −∞.
  float value() const { return std::isfinite(max) ? max + logSum : max; }
};

inline LogSumExp logSumExp(std::span<const float> values) {
  LogSumExp result;
  for (float v : values) result.max = std::max(result.max, v);
  if (!std::isfinite(result.max)) return result;
  float sum = 0;
  for (float v : values) sum += std::exp(v - result.max);
  result.sum = sum;
  result.logSum = std::log(sum);
  return result;
}

}  // namespace lomarind::logit_math
