#include "transcription/audio/progressive_audio_segmenter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvello {

namespace {

struct Pause {
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::int64_t length() const { return end - start; }
  std::int64_t middle() const { return start + length() / 2; }
};

}  // namespace

std::optional<std::int64_t> ProgressiveAudioSegmenter::nextFragmentLength(std::span<const float> samples) const {
  if (static_cast<std::int64_t>(samples.size()) < maximumFragmentLength) return std::nullopt;
  const float* data = samples.data();
  double sum = 0;
  for (std::int64_t i = 0; i < windowLength; ++i) sum += static_cast<double>(data[i]) * data[i];

  // The longest of each kind in the search region (the later on equal
  // length), and the latest long pause before it.
  std::optional<Pause> longestPause;
  std::optional<Pause> longestGap;
  std::optional<Pause> earlierPause;
  std::int64_t quietest = searchStart;
  double quietestLevel = std::numeric_limits<double>::infinity();
  auto judge = [&](Pause pause) {
    // A pause that opens the fragment has no sound before it to end.
    if (pause.end <= searchStart) {
      if (pause.start > 0 && pause.length() >= minimumPauseLength) earlierPause = pause;
      return;
    }
    if (pause.start < searchStart) {
      if (pause.start > 0 && pause.length() >= minimumPauseLength) earlierPause = Pause{pause.start, searchStart};
      pause.start = searchStart;
    }
    if (pause.length() >= minimumPauseLength && (!longestPause || pause.length() >= longestPause->length())) {
      longestPause = pause;
    }
    if (pause.length() >= minimumGapLength && (!longestGap || pause.length() >= longestGap->length())) {
      longestGap = pause;
    }
  };

  std::int64_t pauseStart = -1;  // -1: no running pause
  const std::int64_t lastStart = maximumFragmentLength - windowLength;
  for (std::int64_t start = 0; start <= lastStart; ++start) {
    if (start > 0) {
      double entering = data[start + windowLength - 1];
      double leaving = data[start - 1];
      sum += entering * entering - leaving * leaving;
    }
    double mean = (std::isnan(sum) || sum < 0) ? 0 : sum / static_cast<double>(windowLength);
    double level = std::sqrt(mean);
    // The latest window at most a tenth louder than the quietest: audio
    // as loud at its end as anywhere (a tone, steady noise) ends at 30 s.
    if (start >= searchStart && level <= quietestLevel * 1.1 + 1e-9) {
      quietestLevel = std::min(quietestLevel, level);
      quietest = start;
    }
    bool silent = level < silenceThreshold;
    if (silent) {
      if (pauseStart < 0) pauseStart = start;
    } else if (pauseStart >= 0) {
      judge({pauseStart, (start - 1) + windowLength});
      pauseStart = -1;
    }
  }
  if (pauseStart >= 0) judge({pauseStart, maximumFragmentLength});
  if (longestPause) return longestPause->middle();
  if (longestGap) return longestGap->middle();
  if (earlierPause) return earlierPause->middle();
  return quietest + windowLength;
}

}  // namespace korvello
