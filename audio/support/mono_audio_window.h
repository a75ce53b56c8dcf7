// One window of recorded audio as 16 kHz mono 32-bit float samples, with
// where it starts in the file and how far the sequence has come. Plain value.
#pragma once

#include <vector>

namespace korvello {

struct MonoAudioWindow {
  std::vector<float> samples;
  int sampleRate = 16000;
  // Seconds from the start of the file: the first sample's index / 16000.
  double startTime = 0;
  // In [0, 1]; 1 for the last, shorter window.
  double progress = 0;

  friend bool operator==(const MonoAudioWindow&, const MonoAudioWindow&) = default;
};

}  // namespace korvello
