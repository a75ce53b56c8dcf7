/*
 * Backs the detector's value types: the seconds-to-samples conversion, shared default
 * configurations built on first use, the lower-threshold rule and the zeroed starting states.
 */
#include "libs/sondrel/vad/vad_types.h"

#include <limits>

namespace sondrel {

std::int64_t saturatingSampleCount(double seconds, double sampleRate) {
  const double product = std::trunc(seconds * sampleRate);
  if (std::isnan(product)) return 0;
  // 2^63 is the first double beyond the range; −2^63 is still inside it.
  if (product >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (product < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  // The checks above must come first: casting NaN or an out-of-range double to an integer is
  // undefined behaviour.
  return static_cast<std::int64_t>(product);
}

const VadConfig& VadConfig::defaultConfig() {
  static const VadConfig config{};
  return config;
}

const VadSegmentationConfig& VadSegmentationConfig::defaultConfig() {
  static const VadSegmentationConfig config{};
  return config;
}

float VadSegmentationConfig::effectiveNegativeThreshold(float baseThreshold) const {
  if (negativeThreshold) return *negativeThreshold;
  // Base 0.85 less 0.15 gives 0.70; base 0.1 would give −0.05, which no probability falls below,
  // so 0.01 is used.
  const float lower = baseThreshold - negativeThresholdOffset;
  return lower <= 0.01f ? 0.01f : lower;
}

VadState VadState::initial() {
  return VadState{std::vector<float>(128, 0.0f), std::vector<float>(128, 0.0f),
                  std::vector<float>(contextLength, 0.0f)};
}

VadStreamState VadStreamState::initial() { return VadStreamState{VadState::initial(), false, std::nullopt, 0}; }

}  // namespace sondrel
