// `SpeechInterval`: a stretch of detected speech in seconds, and the
// normalization (filter, sort, merge, cut) that the speech detector and the
// batch transcriber share. Plain values and a pure function.
#pragma once

#include <vector>

namespace korvello {

struct SpeechInterval {
  double startTime = 0;
  double endTime = 0;

  friend bool operator==(const SpeechInterval&, const SpeechInterval&) = default;
};

// Drops intervals with a negative or non-finite start, a non-finite end or no
// length; sorts by start then end; merges overlapping intervals (touching ones
// stay apart); cuts each result into consecutive pieces of at most
// `maximumLength` seconds. No intervals when `maximumLength` is not a finite
// number above 0. Applying it twice with the same length changes nothing.
std::vector<SpeechInterval> normalizeSpeechIntervals(std::vector<SpeechInterval> intervals, double maximumLength);

}  // namespace korvello
