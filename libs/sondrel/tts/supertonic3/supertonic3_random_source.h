// The uniform draws behind the Supertonic-3 latent noise. Production draws
// come from the system's random source, unseeded; tests inject a script.
#pragma once

#include <span>

namespace sondrel {

class Supertonic3RandomSource {
public:
  virtual ~Supertonic3RandomSource() = default;
  // Fills every value with a uniform float in [0, 1). May be called from
  // several tasks at once.
  virtual void fill(std::span<float> values) = 0;
};

// getrandom(2), 24 bits per value: every float in [0, 1) with 24-bit
// spacing is equally likely and 1 is never reached.
class Supertonic3SystemRandomSource final : public Supertonic3RandomSource {
public:
  void fill(std::span<float> values) override;
};

}  // namespace sondrel
