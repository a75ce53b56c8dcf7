// Where a progressive recognition fragment ends, read in 20 ms windows whose
// RMS below 0.02 is silence: in the middle of the longest pause of at least
// 0.8 s found between 20 s and 30 s; else of the longest gap of at least
// 0.2 s there; else of the latest pause of at least 0.8 s that follows sound
// earlier in the fragment; else after the quietest window after 20 s (the
// latest one at most a tenth louder than it). A fragment never ends inside a
// word where the audio holds a gap to end it in. Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace korvello {

struct ProgressiveAudioSegmenter {
  static constexpr std::int64_t maximumFragmentLength = 480000;
  static constexpr std::int64_t searchStart = 320000;
  static constexpr std::int64_t windowLength = 320;
  static constexpr double silenceThreshold = 0.02;
  static constexpr std::int64_t minimumPauseLength = 12800;
  // A silence this long lies between words, not inside one.
  static constexpr std::int64_t minimumGapLength = 3200;

  // None below 480,000 samples; else the fragment length k, 0 < k <=
  // 480,000. Only the first 480,000 samples are looked at.
  std::optional<std::int64_t> nextFragmentLength(std::span<const float> samples) const;
};

}  // namespace korvello
