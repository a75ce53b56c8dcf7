// The seeded generator of the Pocket synthesizer's flow noise: SplitMix64
// seeding into xoshiro256**, the bounded draw (multiply and reject) and the
// Gaussian noise of one flow-decoder step.
//
//   SeededRNG rng(42);
//   std::array<float, 32> noise = flowNoise(rng, 0.7f);
//
// The bounded draw and the noise take any generator with `next()`, so a
// scripted one can drive the rejection loop. Thread rule: a value; one
// owner at a time.
#pragma once

#include <array>
#include <cstdint>
#include <limits>

namespace sondrel {

class SeededRNG {
public:
  using result_type = std::uint64_t;

  explicit SeededRNG(std::uint64_t seed);

  std::uint64_t next();
  std::uint64_t operator()() { return next(); }
  static constexpr std::uint64_t min() { return 0; }
  static constexpr std::uint64_t max() { return std::numeric_limits<std::uint64_t>::max(); }

  std::array<std::uint64_t, 4> state{};
  friend bool operator==(const SeededRNG&, const SeededRNG&) = default;
};

// A value below `bound` (≥ 1) from the low 32 bits of each draw.
template <class Generator>
std::uint32_t boundedDraw(Generator& generator, std::uint32_t bound) {
  std::uint64_t product = static_cast<std::uint64_t>(static_cast<std::uint32_t>(generator.next())) * bound;
  if (static_cast<std::uint32_t>(product) < bound) {
    const std::uint32_t threshold = (0u - bound) % bound;
    while (static_cast<std::uint32_t>(product) < threshold) {
      product = static_cast<std::uint64_t>(static_cast<std::uint32_t>(generator.next())) * bound;
    }
  }
  return static_cast<std::uint32_t>(product >> 32);
}

namespace seeded_rng_detail {
void checkTemperature(float temperature);
float gaussian(std::uint32_t r1, std::uint32_t r2, float temperature);
}  // namespace seeded_rng_detail

// 32 values of sqrt(temperature) · N(0, 1) by Box–Muller, two draws below
// 2^24 + 1 each. Throws PocketTTSError (processingFailed) for a negative
// or non-finite temperature before any draw.
template <class Generator>
std::array<float, 32> flowNoise(Generator& generator, float temperature) {
  seeded_rng_detail::checkTemperature(temperature);
  std::array<float, 32> noise{};
  for (float& value : noise) {
    const std::uint32_t r1 = boundedDraw(generator, 16777217u);
    const std::uint32_t r2 = boundedDraw(generator, 16777217u);
    value = seeded_rng_detail::gaussian(r1, r2, temperature);
  }
  return noise;
}

}  // namespace sondrel
