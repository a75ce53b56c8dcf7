// Progress of a whole-file recognition: an optional fraction in [0, 1] of
// the recognition, or the report that it is done and the speakers are
// being told apart (which gives no fraction). Plain value.
#pragma once

#include <cmath>
#include <optional>

namespace korvello {

struct FullAudioRecognitionProgress {
  std::optional<double> fractionCompleted;
  // Diarization runs last and takes a while on a long file: without this
  // report the window would stay at the recognition's end meanwhile.
  bool isDiarizing = false;

  static FullAudioRecognitionProgress diarizing() { return {std::nullopt, true}; }

  // Clamps into [0, 1]; a value that is not finite becomes absent.
  static FullAudioRecognitionProgress clamped(double fraction) {
    if (!std::isfinite(fraction)) return {};
    return {fraction < 0 ? 0.0 : (fraction > 1 ? 1.0 : fraction), false};
  }

  friend bool operator==(const FullAudioRecognitionProgress&, const FullAudioRecognitionProgress&) = default;
};

}  // namespace korvello
