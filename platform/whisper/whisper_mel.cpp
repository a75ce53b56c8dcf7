/*
 * Turns samples into a scaled log-mel spectrogram. The samples are first copied between a
 * reflected start and trailing zeros, then frames are windowed, transformed and weighted by the
 * filters on the pool's threads. Scaling comes last, because its floor depends on the maximum over
 * the whole result.
 */
#include "platform/whisper/whisper_mel.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>

#include "platform/accelerate/real_fft.h"

namespace korvello::whisper {

namespace {
constexpr int kFft = 400;
constexpr int kHop = 160;
constexpr int kBins = kFft / 2 + 1;
constexpr int64_t kPadding = 16000 * 30;
}  // namespace

// Division truncates toward zero: 0 samples give 1 + (-200 / 160) = 0 frames, 400 samples give 1 +
// 200 / 160 = 2.
int64_t audioFrameCount(int64_t nSamples) { return std::max<int64_t>(0, 1 + (nSamples - kFft / 2) / kHop); }

LogMel logMelSpectrogram(ThreadPool& pool, const float* samples, int64_t nSamples, const std::vector<float>& filters,
                         int32_t nMels) {
  LogMel mel;
  mel.nMels = nMels;
  mel.nFrames = (nSamples + kPadding) / kHop;
  mel.nAudioFrames = audioFrameCount(nSamples);
  mel.data.assign(static_cast<size_t>(nMels * mel.nFrames), 0.0f);

  std::vector<float> padded(static_cast<size_t>(nSamples + kPadding + kFft), 0.0f);
  // The reflection leaves out sample 0: padded[0] takes samples[200] and padded[199] takes
  // samples[1]. Where the audio is too short to reflect, zeros stand in.
  for (int k = 0; k < kFft / 2; ++k) {
    const int64_t src = kFft / 2 - k;
    padded[static_cast<size_t>(k)] = src < nSamples ? samples[src] : 0.0f;
  }
  std::copy(samples, samples + nSamples, padded.begin() + kFft / 2);

  float window[kFft];
  for (int i = 0; i < kFft; ++i) window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / kFft));

  std::vector<std::unique_ptr<accelerate::RealFft>> ffts;
  for (int t = 0; t < pool.size(); ++t) ffts.push_back(std::make_unique<accelerate::RealFft>(kFft));
  const int64_t block = 256;
  // Threads need no lock: a frame writes only its own column of mel.data, and each thread has its
  // own FFT.
  pool.parallelFor((mel.nFrames + block - 1) / block, [&](int64_t b, int thread) {
    float frame[kFft];
    std::complex<float> bins[kBins];
    float power[kBins];
    for (int64_t f = b * block; f < std::min(mel.nFrames, (b + 1) * block); ++f) {
      const float* src = padded.data() + f * kHop;
      for (int i = 0; i < kFft; ++i) frame[i] = src[i] * window[i];
      ffts[static_cast<size_t>(thread)]->transform(frame, bins);
      for (int i = 0; i < kBins; ++i) power[i] = std::norm(bins[i]);
      for (int m = 0; m < nMels; ++m) {
        const float* w = filters.data() + m * kBins;
        double sum = 0;
        for (int i = 0; i < kBins; ++i) sum += static_cast<double>(w[i]) * power[i];
        mel.data[static_cast<size_t>(m * mel.nFrames + f)] = static_cast<float>(std::log10(std::max(sum, 1e-10)));
      }
    }
  });
  // With a maximum of 1 the floor is -7, so the results lie between -0.75 and 1.25.
  const float mx = *std::max_element(mel.data.begin(), mel.data.end());
  for (float& v : mel.data) v = (std::max(v, mx - 8.0f) + 4.0f) / 4.0f;
  return mel;
}

}  // namespace korvello::whisper
