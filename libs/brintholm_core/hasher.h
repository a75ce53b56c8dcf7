// A small order-dependent hasher for values that feed their parts one by
// one (a case number, then the payload). Not stable across builds; never
// stored.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brintholm {

class Hasher {
public:
  void combine(std::uint64_t part) {
    // A 64-bit mix (splitmix64's finaliser) of the running state and the part.
    std::uint64_t x = state_ ^ (part + 0x9E3779B97F4A7C15ull + (state_ << 6) + (state_ >> 2));
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    state_ = x;
  }
  std::size_t finalize() const { return static_cast<std::size_t>(state_); }

private:
  std::uint64_t state_ = 0x84222325CBF29CE4ull;
};

}  // namespace brintholm
