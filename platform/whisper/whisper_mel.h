// The log-mel front end: 400-point FFT frames every 160 samples (10 ms) under
// a periodic Hann window, the model's mel filterbank, log10 clamped to 8 below
// the maximum and scaled as (x + 4) / 4. Frame i is centred on sample i (the
// start is padded by reflection) and 30 s of zeros follow the audio, so that
// every window of 3000 frames that starts inside the audio is complete.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/whisper/whisper_compute.h"

namespace korvello::whisper {

struct LogMel {
  int32_t nMels = 0;
  int64_t nFrames = 0;       // frames computed (audio plus 30 s of zeros)
  int64_t nAudioFrames = 0;  // audioFrameCount of the samples
  std::vector<float> data;   // nMels × nFrames, row per mel bin
};

// Frames of 10 ms whose 25 ms analysis window starts inside the audio: where
// recognition stops.
int64_t audioFrameCount(int64_t nSamples);

LogMel logMelSpectrogram(ThreadPool& pool, const float* samples, int64_t nSamples, const std::vector<float>& filters,
                         int32_t nMels);

}  // namespace korvello::whisper
