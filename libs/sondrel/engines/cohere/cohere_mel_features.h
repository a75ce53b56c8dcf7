// `CohereMelSpectrogram`: 16 kHz mono samples to the Cohere encoder's input:
// a pre-emphasised, Hann-windowed, mel-projected log spectrogram, normalised
// per band over the frames real audio covers, with the count of those valid
// frames; and the padding or cutting of it to the encoder's frame count.
//
//   CohereMelSpectrogram mel({16000, 400, 160, 128, 0, 8000, 0.97f, 2.0f, 0x1p-24f, 1e-5f});
//   auto [rows, valid] = mel.compute(samples);
//
// The caller chooses every setting; `CohereAsrConfig::MelSpec` lists those
// the model fixes. Immutable after construction; `compute` may run on any
// number of threads at once (each call has its own FFT buffers).
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace sondrel {

class CohereMelSpectrogram {
public:
  struct Config {
    std::int64_t sampleRate;
    std::int64_t winLength;
    std::int64_t hopLength;
    std::int64_t nMels;
    float fMin;
    float fMax;
    float preemph;  // 0 switches pre-emphasis off
    float magPower;
    float logZeroGuard;
    float cmvnEpsilon;
  };

  struct Output {
    std::vector<std::vector<float>> mel;  // nMels rows of one value per frame
    std::int64_t validFrames = 0;
  };

  // Throws CohereAsrError::invalidInput "FFT setup failed for n=<nFFT>" for
  // an FFT below 2 points or a hop below 1.
  explicit CohereMelSpectrogram(Config config);

  const Config& config() const { return config_; }
  std::int64_t nFFT() const { return nFFT_; }
  const std::vector<float>& paddedWindow() const { return paddedWindow_; }
  const std::vector<std::vector<float>>& melFilter() const { return melFilter_; }

  Output compute(std::span<const float> audio) const;
  // max(0, count) / hopLength.
  std::int64_t validFrameCount(std::int64_t samples) const;

  // Rows cut or zero-padded (by the first row's length) to `fixedFrames`,
  // with min(fixedFrames, validFrames) as the feature length; no rows: 0.
  static std::pair<std::vector<std::vector<float>>, std::int64_t> padOrTruncate(std::vector<std::vector<float>> mel,
                                                                              std::int64_t validFrames,
                                                                              std::int64_t fixedFrames);
  // Slaney-scale triangles with area normalisation: nMels rows of nFFT/2 + 1
  // weights, in single precision.
  static std::vector<std::vector<float>> makeMelFilterBank(std::int64_t sampleRate, std::int64_t nFFT,
                                                           std::int64_t nMels, float fMin, float fMax);

private:
  Config config_;
  std::int64_t nFFT_;
  std::vector<float> paddedWindow_;
  std::vector<std::vector<float>> melFilter_;
};

}  // namespace sondrel
