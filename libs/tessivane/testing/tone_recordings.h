// Test support: recordings of tones, which the kestrane stand-in models hear
// as speakers (300, 1000 and 3000 Hz are local speakers 0, 1 and 2).
#pragma once

#include <vector>

namespace tessivane::testing {

struct ToneSpan {
  float frequency = 300;  // Hz
  double start = 0;       // seconds
  double end = 0;
  float amplitude = 0.5f;
};

// 16 kHz mono samples of `seconds`, silent outside the spans; overlapping
// spans add up.
std::vector<float> toneRecording(double seconds, const std::vector<ToneSpan>& spans);

}  // namespace tessivane::testing
