// Where a progressive recognition fragment ends: in the middle of the
// longest pause (at least 0.8 s below an RMS of 0.02 in 20 ms windows) found
// between 20 s and 30 s, else at 30 s. Stateless; any thread.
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

  // None below 480,000 samples; else the fragment length k, 326,400 <= k <=
  // 480,000. Only the first 480,000 samples are looked at.
  std::optional<std::int64_t> nextFragmentLength(std::span<const float> samples) const;
};

}  // namespace korvello
