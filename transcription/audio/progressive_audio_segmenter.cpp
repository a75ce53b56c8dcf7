#include "transcription/audio/progressive_audio_segmenter.h"

#include <cmath>

namespace korvello {

std::optional<std::int64_t> ProgressiveAudioSegmenter::nextFragmentLength(std::span<const float> samples) const {
  if (static_cast<std::int64_t>(samples.size()) < maximumFragmentLength) return std::nullopt;
  const float* data = samples.data();
  double sum = 0;
  for (std::int64_t i = searchStart; i < searchStart + windowLength; ++i) sum += static_cast<double>(data[i]) * data[i];

  std::int64_t pauseStart = -1;  // -1: no running pause
  std::int64_t bestStart = 0;
  std::int64_t bestEnd = 0;
  bool haveBest = false;
  auto judge = [&](std::int64_t start, std::int64_t end) {
    std::int64_t length = end - start;
    if (length < minimumPauseLength) return;
    // On equal length the later pause wins.
    if (!haveBest || length >= bestEnd - bestStart) {
      bestStart = start;
      bestEnd = end;
      haveBest = true;
    }
  };

  const std::int64_t lastStart = maximumFragmentLength - windowLength;
  for (std::int64_t start = searchStart; start <= lastStart; ++start) {
    if (start > searchStart) {
      double entering = data[start + windowLength - 1];
      double leaving = data[start - 1];
      sum += entering * entering - leaving * leaving;
    }
    double mean = (std::isnan(sum) || sum < 0) ? 0 : sum / static_cast<double>(windowLength);
    bool silent = std::sqrt(mean) < silenceThreshold;
    if (silent) {
      if (pauseStart < 0) pauseStart = start;
    } else if (pauseStart >= 0) {
      judge(pauseStart, (start - 1) + windowLength);
      pauseStart = -1;
    }
  }
  if (pauseStart >= 0) judge(pauseStart, maximumFragmentLength);
  if (!haveBest) return maximumFragmentLength;
  return bestStart + (bestEnd - bestStart) / 2;
}

}  // namespace korvello
