/*
 * Turns audio samples into normalised log-mel rows in two stages. The constructor fixes the FFT
 * size, the window and the mel filter bank once; `compute` then only reads them, so calls do not
 * affect each other. Inside `compute` the samples pass through pre-emphasis, framing, window, FFT,
 * filter bank and logarithm, and each band is then normalised over its valid frames.
 * `padOrTruncate` is a separate last step that fits the rows to a fixed width and is left to the
 * caller.
 */
#include "libs/sondrel/engines/cohere/cohere_mel_features.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "libs/sondrel/engines/cohere/cohere_asr_config.h"
#include "platform/accelerate/real_fft.h"

namespace sondrel {
namespace {

// Linear below 1000 Hz and logarithmic above. The two parts meet at 15, since 1000 / 66.666664 =
// 15, so the curve has no jump. `cohereMelToHz` is the inverse and must change with the same
// constants.
float cohereHzToMel(float hz) {
  if (hz < 1000.0f) return hz / 66.666664f;
  return 15.0f + std::log(hz / 1000.0f) / 0.068751775f;
}

float cohereMelToHz(float mel) {
  if (mel < 15.0f) return mel * 66.666664f;
  return 1000.0f * std::exp((mel - 15.0f) * 0.068751775f);
}

}  // namespace

CohereMelSpectrogram::CohereMelSpectrogram(Config config) : config_(config) {
  // The FFT size is the smallest power of two that holds the window: 400 samples give 512. A
  // window below 2 leaves it at 1, which the check below rejects.
  std::int64_t n = 1;
  if (config_.winLength >= 2) {
    while (n < config_.winLength) n *= 2;
  }
  nFFT_ = n;
  if (nFFT_ < 2 || config_.hopLength < 1) {
    throw CohereAsrError::invalidInput("FFT setup failed for n=" + std::to_string(nFFT_));
  }
  std::vector<float> window;
  if (config_.winLength >= 2) {
    for (std::int64_t i = 0; i < config_.winLength; ++i) {
      // Symmetric Hann window: dividing by winLength - 1 makes both the first and the last weight
      // 0 (up to rounding).
      window.push_back(
          0.5f * (1.0f - std::cos(static_cast<float>(i) * 6.283185f / static_cast<float>(config_.winLength - 1))));
    }
  } else if (config_.winLength == 1) {
    window.push_back(0.0f);
  }
  if (nFFT_ > config_.winLength) {
    paddedWindow_.assign(static_cast<std::size_t>(nFFT_), 0.0f);
    // Centres the window in the FFT frame: for 400 in 512 the offset is 56, with 56 zeros on
    // either side.
    const std::int64_t offset = (nFFT_ - config_.winLength) / 2;
    std::copy(window.begin(), window.end(), paddedWindow_.begin() + offset);
  } else {
    paddedWindow_ = std::move(window);
  }
  melFilter_ = makeMelFilterBank(config_.sampleRate, nFFT_, config_.nMels, config_.fMin, config_.fMax);
}

std::vector<std::vector<float>> CohereMelSpectrogram::makeMelFilterBank(std::int64_t sampleRate, std::int64_t nFFT,
                                                                        std::int64_t nMels, float fMin, float fMax) {
  const std::int64_t bins = nFFT / 2 + 1;
  std::vector<float> frequencies(static_cast<std::size_t>(bins));
  for (std::int64_t j = 0; j < bins; ++j) {
    // Centre frequency of bin j: at 16000 Hz and 512 points the bins lie 31.25 Hz apart, and the
    // last of the 257 falls on 8000 Hz.
    frequencies[static_cast<std::size_t>(j)] =
        static_cast<float>(j) * static_cast<float>(sampleRate) / static_cast<float>(nFFT);
  }
  const float melMin = cohereHzToMel(fMin);
  const float melMax = cohereHzToMel(fMax);
  // Neighbouring triangles share edges, so nMels bands need nMels + 2 points, evenly spaced in
  // mel: 130 for 128 bands. Row i rises from edge i to edge i + 1 and falls to edge i + 2.
  std::vector<float> edges(static_cast<std::size_t>(nMels + 2));
  for (std::int64_t k = 0; k < nMels + 2; ++k) {
    edges[static_cast<std::size_t>(k)] =
        cohereMelToHz(melMin + static_cast<float>(k) * (melMax - melMin) / static_cast<float>(nMels + 1));
  }
  std::vector<std::vector<float>> bank(static_cast<std::size_t>(nMels), std::vector<float>(static_cast<std::size_t>(bins)));
  for (std::int64_t i = 0; i < nMels; ++i) {
    const float left = edges[static_cast<std::size_t>(i)];
    const float centre = edges[static_cast<std::size_t>(i + 1)];
    const float right = edges[static_cast<std::size_t>(i + 2)];
    // A wide band gets a lower peak, so that the area stays the same. For edges that coincide the
    // factor is capped at 2 / 1e-10 instead of dividing by zero.
    const float norm = right - left <= 1e-10f ? 2e10f : 2.0f / (right - left);
    auto& row = bank[static_cast<std::size_t>(i)];
    for (std::int64_t j = 0; j < bins; ++j) {
      const float f = frequencies[static_cast<std::size_t>(j)];
      float weight = 0.0f;
      if (f >= left && f <= right) {
        weight = f > centre ? (right - f) / std::max(right - centre, 1e-10f)
                            : (f - left) / std::max(centre - left, 1e-10f);
      }
      row[static_cast<std::size_t>(j)] = weight * norm;
    }
  }
  return bank;
}

std::int64_t CohereMelSpectrogram::validFrameCount(std::int64_t samples) const {
  return std::max<std::int64_t>(0, samples) / config_.hopLength;
}

CohereMelSpectrogram::Output CohereMelSpectrogram::compute(std::span<const float> audio) const {
  const auto count = static_cast<std::int64_t>(audio.size());
  // Half an FFT of zeros on each side centres frame t on sample t × hopLength.
  const std::int64_t p = nFFT_ / 2;
  std::vector<float> padded(static_cast<std::size_t>(count + 2 * p), 0.0f);
  for (std::int64_t i = 0; i < count; ++i) {
    // The first sample has no predecessor and is kept unchanged; the difference reads the original
    // audio, not the values already emphasised.
    const bool emphasise = config_.preemph != 0.0f && count >= 2 && i > 0;
    padded[static_cast<std::size_t>(p + i)] =
        emphasise ? audio[static_cast<std::size_t>(i)] - config_.preemph * audio[static_cast<std::size_t>(i - 1)]
                  : audio[static_cast<std::size_t>(i)];
  }
  // The padding adds exactly nFFT_, which is even, so this equals count / hopLength + 1: 16000
  // samples with a hop of 160 give 101 frames. Empty audio still gives one.
  const std::int64_t T = (static_cast<std::int64_t>(padded.size()) - nFFT_) / config_.hopLength + 1;
  const std::int64_t bins = nFFT_ / 2 + 1;
  const std::int64_t nMels = config_.nMels;

  korvello::accelerate::RealFft fft(static_cast<int>(nFFT_));
  std::vector<float> frame(static_cast<std::size_t>(nFFT_));
  std::vector<std::complex<float>> spectrum(static_cast<std::size_t>(bins));
  std::vector<float> power(static_cast<std::size_t>(bins));
  Output output;
  output.mel.assign(static_cast<std::size_t>(nMels), std::vector<float>(static_cast<std::size_t>(T), 0.0f));
  for (std::int64_t t = 0; t < T; ++t) {
    const float* start = padded.data() + t * config_.hopLength;
    for (std::int64_t i = 0; i < nFFT_; ++i) {
      frame[static_cast<std::size_t>(i)] = start[i] * paddedWindow_[static_cast<std::size_t>(i)];
    }
    fft.transform(frame, spectrum);
    for (std::int64_t k = 0; k < bins; ++k) {
      // The exponent applies to the magnitude, so a magPower of 2 yields the power spectrum and 1
      // the plain magnitude.
      power[static_cast<std::size_t>(k)] = std::pow(std::abs(spectrum[static_cast<std::size_t>(k)]), config_.magPower);
    }
    for (std::int64_t b = 0; b < nMels; ++b) {
      const auto& weights = melFilter_[static_cast<std::size_t>(b)];
      float energy = 0.0f;
      for (std::int64_t k = 0; k < bins; ++k) energy += weights[static_cast<std::size_t>(k)] * power[static_cast<std::size_t>(k)];
      // The guard keeps a silent band finite: with 2^-24 an energy of 0 becomes about -16.6
      // instead of minus infinity.
      output.mel[static_cast<std::size_t>(b)][static_cast<std::size_t>(t)] = std::log(energy + config_.logZeroGuard);
    }
  }
  // One frame fewer than T for a non-empty or empty input alike: 16000 samples give 100 valid
  // frames out of 101. Only these enter the statistics, and the rest are overwritten with 0 below.
  const std::int64_t V = std::min(validFrameCount(count), T);
  for (auto& row : output.mel) {
    // The sample deviation divides by V - 1, so it needs two frames. A single valid frame keeps
    // its raw log value.
    if (V > 1) {
      // Statistics in double precision, so that a constant band has a mean
      // equal to its values and normalises to exactly 0.
      double sum = 0.0;
      for (std::int64_t t = 0; t < V; ++t) sum += row[static_cast<std::size_t>(t)];
      const double mean = sum / static_cast<double>(V);
      double squares = 0.0;
      for (std::int64_t t = 0; t < V; ++t) {
        const double d = row[static_cast<std::size_t>(t)] - mean;
        squares += d * d;
      }
      double deviation = std::sqrt(squares / static_cast<double>(V - 1));
      if (!std::isfinite(deviation)) deviation = 0.0;
      // The epsilon keeps the divisor above zero for a constant band, provided cmvnEpsilon is
      // positive.
      const double divisor = static_cast<double>(config_.cmvnEpsilon) + deviation;
      for (std::int64_t t = 0; t < V; ++t) {
        row[static_cast<std::size_t>(t)] = static_cast<float>((row[static_cast<std::size_t>(t)] - mean) / divisor);
      }
    }
    std::fill(row.begin() + V, row.end(), 0.0f);
  }
  output.validFrames = V;
  return output;
}

std::pair<std::vector<std::vector<float>>, std::int64_t> CohereMelSpectrogram::padOrTruncate(
    std::vector<std::vector<float>> mel, std::int64_t validFrames, std::int64_t fixedFrames) {
  if (mel.empty()) return {std::move(mel), 0};
  const std::int64_t featureLength = std::min(fixedFrames, validFrames);
  const auto columns = static_cast<std::int64_t>(mel.front().size());
  // The width is judged by the first row, so the rows must be equally long, as `compute` makes
  // them. For example, 101 columns with 100 valid grow to 3500 while the feature length stays 100;
  // 3501 columns lose their last one.
  if (columns > fixedFrames) {
    for (auto& row : mel) row.resize(static_cast<std::size_t>(fixedFrames));
  } else if (columns < fixedFrames) {
    for (auto& row : mel) row.insert(row.end(), static_cast<std::size_t>(fixedFrames - columns), 0.0f);
  }
  return {std::move(mel), featureLength};
}

}  // namespace sondrel
