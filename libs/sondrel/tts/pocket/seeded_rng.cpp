/*
 * Expands one 64-bit seed into four state words, advances that state once per draw, and turns two
 * bounded draws into a Gaussian value scaled by the square root of the temperature. The
 * temperature check has to come first, since a negative value would make that root NaN.
 */
#include "libs/sondrel/tts/pocket/seeded_rng.h"

#include <bit>
#include <cmath>
#include <fmt/format.h>

#include "libs/sondrel/tts/pocket/pocket_tts_constants.h"

namespace sondrel {

SeededRNG::SeededRNG(std::uint64_t seed) {
  for (std::uint64_t i = 0; i < 4; ++i) {
    // Counting from i + 1 keeps seed 0 from producing a first state word of 0.
    std::uint64_t z = seed + (i + 1) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    state[i] = z ^ (z >> 31);
  }
}

std::uint64_t SeededRNG::next() {
  auto& s = state;
  const std::uint64_t result = std::rotl(s[1] * 5, 7) * 9;
  // Taken before s[1] changes below; the result also comes from the old state.
  const std::uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = std::rotl(s[3], 45);
  return result;
}

namespace seeded_rng_detail {

void checkTemperature(float temperature) {
  if (!std::isfinite(temperature) || temperature < 0.0f) {
    throw PocketTTSError::processingFailed(
        fmt::format("temperature {} must be finite and not negative", temperature));
  }
}

// r1 = 0 gives the largest radius, about 14.4, and r1 = 2^24 gives 0.
float gaussian(std::uint32_t r1, std::uint32_t r2, float temperature) {
  constexpr float unit = 1.0f / 16777216.0f;  // 2^-24
  // The smallest positive float keeps the logarithm finite when r1 is 0.
  const float u1 = static_cast<float>(r1) * unit + 1.4e-45f;
  const float u2 = static_cast<float>(r2) * unit;
  // 6.283185 as written, one unit in the last place below the float nearest 2π.
  const float z = std::sqrt(-2.0f * std::log(u1)) * std::cos(std::bit_cast<float>(0x40C90FDAu) * u2);
  return std::sqrt(temperature) * z;
}

}  // namespace seeded_rng_detail

}  // namespace sondrel
