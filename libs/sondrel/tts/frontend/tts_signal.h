// Signal helpers shared by the synthesizers that clone or sample: a seeded,
// reproducible standard-normal source and the reflection padding of a
// centred short-time analysis.
//
//   SeededGaussianSource noise(42);
//   std::vector<float> x = noise.nextGaussianArray(1024);
//   std::vector<float> padded = reflectPad(samples, 512);
//
// A source is a value used by one thread at a time; `reflectPad` is pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sondrel {

// SplitMix64 draws turned into normals by the cosine branch of Box–Muller.
class SeededGaussianSource {
public:
  // A seed of 0 would be a poor state; it selects a fixed default instead.
  static constexpr std::uint64_t zeroSeedState = 0xdeadbeefcafebabeULL;

  explicit SeededGaussianSource(std::uint64_t seed) : state_(seed == 0 ? zeroSeedState : seed) {}

  std::uint64_t state() const { return state_; }
  // Two draws per value, in order.
  float nextGaussian();
  std::vector<float> nextGaussianArray(std::size_t count);

private:
  double nextUniform();
  std::uint64_t state_;
};

// n + 2·pad values: the samples mirrored about each edge without repeating
// the edge sample, indexes clamped into the signal when it is shorter than
// the pad; an empty signal gives 2·pad zeros.
std::vector<float> reflectPad(std::span<const float> samples, std::size_t pad);

}  // namespace sondrel
