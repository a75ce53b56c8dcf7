// Progress of a whole-file recognition: an optional fraction in [0, 1].
// Plain value.
#pragma once

#include <cmath>
#include <optional>

namespace korvello {

struct FullAudioRecognitionProgress {
  std::optional<double> fractionCompleted;

  // Clamps into [0, 1]; a value that is not finite becomes absent.
  static FullAudioRecognitionProgress clamped(double fraction) {
    if (!std::isfinite(fraction)) return {};
    return {fraction < 0 ? 0.0 : (fraction > 1 ? 1.0 : fraction)};
  }

  friend bool operator==(const FullAudioRecognitionProgress&, const FullAudioRecognitionProgress&) = default;
};

}  // namespace korvello
