/*
 * Synthesizes test audio by adding a sine wave to a zeroed 16 kHz buffer for each span.
 */
#include "libs/tessivane/testing/tone_recordings.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessivane::testing {

std::vector<float> toneRecording(double seconds, const std::vector<ToneSpan>& spans) {
  constexpr double kRate = 16000;
  const auto length = static_cast<std::size_t>(std::llround(seconds * kRate));
  std::vector<float> samples(length, 0.0f);
  for (const ToneSpan& span : spans) {
    const auto first = static_cast<std::size_t>(std::llround(std::max(span.start, 0.0) * kRate));
    // The end is exclusive and cut to the buffer, so a span from 0.5 to 1 s fills samples 8000 to
    // 15999, and one starting past the end adds nothing.
    const auto last = std::min(length, static_cast<std::size_t>(std::llround(std::max(span.end, 0.0) * kRate)));
    for (std::size_t i = first; i < last; ++i) {
      // The phase runs from sample 0 of the recording, not from the start of the span.
      samples[i] += span.amplitude *
                    static_cast<float>(std::sin(2 * std::numbers::pi * span.frequency * static_cast<double>(i) / kRate));
    }
  }
  return samples;
}

}  // namespace tessivane::testing
