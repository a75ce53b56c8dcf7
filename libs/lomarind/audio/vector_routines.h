// The vector measures of the audio code, as plain loops: root mean square,
// largest and smallest magnitude, peak magnitude. An empty input gives 0.
// Internal to libs/lomarind/audio. Stateless; any thread.
#pragma once

#include <cmath>
#include <span>

namespace lomarind::vector_routines {

inline float rootMeanSquare(std::span<const float> samples) {
  if (samples.empty()) return 0;
  // Accumulated in double: a float sum of millions of squares loses the small ones.
  double sum = 0;
  for (float sample : samples) sum += static_cast<double>(sample) * sample;
  return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

inline float maximumMagnitude(std::span<const float> samples) {
  float peak = 0;
  for (float sample : samples) peak = std::fmax(peak, std::fabs(sample));
  return peak;
}

inline float minimumMagnitude(std::span<const float> samples) {
  if (samples.empty()) return 0;
  float least = std::fabs(samples.front());
  for (float sample : samples) least = std::fmin(least, std::fabs(sample));
  return least;
}

}  // namespace lomarind::vector_routines
