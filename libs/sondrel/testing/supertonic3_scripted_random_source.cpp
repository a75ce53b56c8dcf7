/*
 * Fills spans from a fixed script, holding the mutex for a whole fill so that concurrent fills
 * cannot interleave.
 */
#include "libs/sondrel/testing/supertonic3_scripted_random_source.h"

namespace sondrel::testing {

ScriptedSupertonic3RandomSource::ScriptedSupertonic3RandomSource(std::vector<float> script, bool stateless)
    : script_(std::move(script)), stateless_(stateless) {}

void ScriptedSupertonic3RandomSource::fill(std::span<float> values) {
  std::lock_guard lock(mutex_);
  if (stateless_) next_ = 0;
  for (float& value : values) {
    // The index wraps: with three script values, a fill of five takes 0, 1, 2, 0, 1.
    value = script_.empty() ? 0.0f : script_[next_ % script_.size()];
    ++next_;
  }
  drawn_ += values.size();
}

std::size_t ScriptedSupertonic3RandomSource::drawn() const {
  std::lock_guard lock(mutex_);
  return drawn_;
}

}  // namespace sondrel::testing
