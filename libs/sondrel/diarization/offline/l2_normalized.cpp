/*
 * Scales by one reciprocal factor, accumulated in float; a NaN norm passes through std::max in
 * this argument order and makes the output NaN.
 */
#include "libs/sondrel/diarization/offline/l2_normalized.h"

#include <algorithm>
#include <cmath>

namespace sondrel {

std::vector<float> l2Normalized(const std::vector<float>& vector) {
  if (vector.empty()) return vector;
  float squared = 0;
  for (float v : vector) squared += v * v;
  const float factor = 1.0f / std::max(std::sqrt(squared), 1e-12f);
  std::vector<float> out(vector);
  for (float& v : out) v *= factor;
  return out;
}

}  // namespace sondrel
