/*
 * Produces repeatable noise from a seed and mirrors signals at their edges. Uniform draws advance
 * one 64-bit state and are paired into normal values, so the same seed and the same sequence of
 * calls give the same numbers. The padding keeps no state.
 */
#include "libs/sondrel/tts/frontend/tts_signal.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace sondrel {

double SeededGaussianSource::nextUniform() {
  state_ += 0x9E3779B97F4A7C15ULL;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  // Keeps the top 53 bits, as many as a double's significand holds, and scales them into [0, 1).
  return static_cast<double>(z >> 11) * 0x1.0p-53;
}

float SeededGaussianSource::nextGaussian() {
  double u1 = nextUniform();
  double u2 = nextUniform();
  // ln(0) would be infinite.
  if (!(u1 > 0.0)) u1 = std::numeric_limits<double>::min();
  if (!(u2 > 0.0)) u2 = std::numeric_limits<double>::min();
  return static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2));
}

std::vector<float> SeededGaussianSource::nextGaussianArray(std::size_t count) {
  std::vector<float> values;
  values.reserve(count);
  for (std::size_t i = 0; i < count; ++i) values.push_back(nextGaussian());
  return values;
}

std::vector<float> reflectPad(std::span<const float> samples, std::size_t pad) {
  const std::size_t n = samples.size();
  std::vector<float> out(n + 2 * pad, 0.0f);
  if (n == 0) return out;
  // For samples a b c d and a pad of 2, k = 0 reads index 2 and k = 1 index 1, giving "c b" in
  // front; the tail loop below likewise appends "c b".
  for (std::size_t k = 0; k < pad; ++k) out[k] = samples[std::min(n - 1, pad - k)];
  std::copy(samples.begin(), samples.end(), out.begin() + static_cast<std::ptrdiff_t>(pad));
  for (std::size_t m = 0; m < pad; ++m) {
    // The test comes before the subtraction because `n - 2 - m` is unsigned and would wrap.
    out[pad + n + m] = samples[n >= 2 + m ? n - 2 - m : 0];
  }
  return out;
}

}  // namespace sondrel
