#include "transcription/whisper/speech_interval.h"

#include <algorithm>
#include <cmath>

namespace korvello {

std::vector<SpeechInterval> normalizeSpeechIntervals(std::vector<SpeechInterval> intervals, double maximumLength) {
  std::vector<SpeechInterval> pieces;
  if (!std::isfinite(maximumLength) || maximumLength <= 0) return pieces;
  std::erase_if(intervals, [](const SpeechInterval& i) {
    return !(std::isfinite(i.startTime) && i.startTime >= 0 && std::isfinite(i.endTime) && i.startTime < i.endTime);
  });
  std::sort(intervals.begin(), intervals.end(), [](const SpeechInterval& a, const SpeechInterval& b) {
    return a.startTime < b.startTime || (a.startTime == b.startTime && a.endTime < b.endTime);
  });
  auto cut = [&](SpeechInterval closed) {
    double start = closed.startTime;
    while (start < closed.endTime) {
      double end = std::min(closed.endTime, start + maximumLength);
      // A length far below the start's precision cannot advance: take the rest whole.
      if (end <= start) end = closed.endTime;
      pieces.push_back({start, end});
      start = end;
    }
  };
  if (intervals.empty()) return pieces;
  SpeechInterval current = intervals.front();
  for (std::size_t i = 1; i < intervals.size(); ++i) {
    const SpeechInterval& next = intervals[i];
    // Only a real overlap merges: pieces that merely touch stay apart, which
    // keeps a second normalization from joining the cut pieces again.
    if (next.startTime < current.endTime) {
      current.endTime = std::max(current.endTime, next.endTime);
    } else {
      cut(current);
      current = next;
    }
  }
  cut(current);
  return pieces;
}

}  // namespace korvello
