// Test double of the Supertonic-3 random source: hands out a script of
// uniforms in order, starting again at its beginning when it runs out.
// Stateless mode starts every fill at the beginning, so concurrent calls
// see the same draws. Thread rule: any thread.
#pragma once

#include <cstddef>
#include <mutex>
#include <span>
#include <vector>

#include "libs/sondrel/tts/supertonic3/supertonic3_random_source.h"

namespace sondrel::testing {

class ScriptedSupertonic3RandomSource final : public Supertonic3RandomSource {
public:
  // Values must lie in [0, 1); an empty script gives zeros.
  explicit ScriptedSupertonic3RandomSource(std::vector<float> script, bool stateless = false);
  void fill(std::span<float> values) override;
  // Values handed out so far, over all fills.
  std::size_t drawn() const;

private:
  const std::vector<float> script_;
  const bool stateless_;
  mutable std::mutex mutex_;
  std::size_t next_ = 0;   // guarded by mutex_
  std::size_t drawn_ = 0;  // guarded by mutex_
};

}  // namespace sondrel::testing
