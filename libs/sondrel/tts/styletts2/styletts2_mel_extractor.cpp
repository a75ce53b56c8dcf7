/*
 * Turns raw samples into a normalized log-mel matrix. The constructor builds what depends only on
 * the parameters: the padded window, the filter bank and, for usable lengths, the transform.
 * compute() then extends the audio at both ends, steps through it by the hop, and takes each frame
 * through window, transform, power, filter bank and log. Both check parametersValid() first, since
 * bad parameters leave the window and filter bank empty and compute() indexes them without further
 * checks.
 */
#include "libs/sondrel/tts/styletts2/styletts2_mel_extractor.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <complex>

#include "libs/sondrel/tts/frontend/tts_signal.h"
#include "platform/accelerate/real_fft.h"
#include "platform/accelerate/vector_ops.h"

namespace sondrel {
namespace {

// Together with its inverse below, this places band edges evenly on the mel scale. 1000 Hz comes
// out at about 1000 mel.
float styletts2HertzToMel(float hertz) { return 2595.0f * std::log10(1.0f + hertz / 700.0f); }
float styletts2MelToHertz(float mel) { return 700.0f * (std::pow(10.0f, mel / 2595.0f) - 1.0f); }

}  // namespace

// The initializers run before parametersValid() is asked, so they guard against lengths below 1
// themselves. log2N_ is rounded to the nearest integer and exact only for powers of two: 2048
// gives 11 (and 1025 bins), while 1200 gives 10.
StyleTTS2MelExtractor::StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels,
                                             int filterSampleRate, float mean, float std, float logEpsilon)
    : nFFT_(nFFT),
      winLength_(winLength),
      hopLength_(hopLength),
      nMels_(nMels),
      mean_(mean),
      std_(std),
      logEps_(logEpsilon),
      nFreqBins_(std::max(0, nFFT) / 2 + 1),
      log2N_(nFFT > 0 ? static_cast<unsigned>(std::lround(std::log2(static_cast<double>(nFFT)))) : 0U) {
  assert(parametersValid() && "a transform no shorter than the window, a positive hop and at least one band");
  if (!parametersValid()) return;
  window_ = makePaddedHannWindow(winLength_, nFFT_);
  const auto filterRate = static_cast<float>(filterSampleRate);
  melFilterbankFlat_ = makeMelFilterbank(nMels_, nFFT_, filterRate, 0.0f, filterRate / 2.0f);
  // The transform works on even lengths only; an odd one keeps the spectrum zero.
  if (nFFT_ >= 2 && nFFT_ % 2 == 0) fftSetup_ = std::make_unique<korvello::accelerate::RealFft>(nFFT_);
}

// Defined here because the header only forward-declares RealFft, and destroying the unique_ptr
// needs the complete type.
StyleTTS2MelExtractor::~StyleTTS2MelExtractor() = default;

// A window length of 0 passes: the window is then all zeros, and so is every windowed frame.
bool StyleTTS2MelExtractor::parametersValid() const {
  return nFFT_ >= 1 && winLength_ >= 0 && winLength_ <= nFFT_ && hopLength_ >= 1 && nMels_ >= 1;
}

std::vector<float> StyleTTS2MelExtractor::makePaddedHannWindow(int winLength, int nFFT) {
  std::vector<float> window(static_cast<std::size_t>(std::max(0, nFFT)), 0.0f);
  if (winLength <= 0 || winLength > nFFT) return window;
  // For 2048 and 1200 the offset is 424, so the window fills 424 to 1623. When the difference is
  // odd, the extra zero goes at the end.
  const int offset = (nFFT - winLength) / 2;
  for (int i = 0; i < winLength; ++i) {
    // 6.283185 as written, not the float nearest 2π; the divisor makes it periodic.
    window[static_cast<std::size_t>(offset + i)] =
        0.5f * (1.0f - std::cos(static_cast<float>(i) * 6.283185f / static_cast<float>(winLength)));
  }
  return window;
}

std::vector<float> StyleTTS2MelExtractor::makeMelFilterbank(int nMels, int nFFT, float sampleRate, float fMin,
                                                            float fMax) {
  if (nMels <= 0 || nFFT <= 0) return {};
  const auto bins = static_cast<std::size_t>(nFFT / 2 + 1);
  const auto bands = static_cast<std::size_t>(nMels);
  std::vector<float> filterbank(bands * bins, 0.0f);
  const float binWidth = sampleRate / static_cast<float>(nFFT);
  std::vector<float> frequencies(bins);
  for (std::size_t k = 0; k < bins; ++k) frequencies[k] = static_cast<float>(k) * binWidth;
  const float melMin = styletts2HertzToMel(fMin);
  const float melMax = styletts2HertzToMel(fMax);
  std::vector<float> points(bands + 2);
  // Two more points than bands, because band j spans points j to j + 2. Each centre is therefore
  // the left edge of the next band, and neighbouring triangles overlap.
  for (std::size_t i = 0; i < points.size(); ++i) {
    const float fraction = static_cast<float>(i) / static_cast<float>(nMels + 1);
    points[i] = styletts2MelToHertz(melMin + (melMax - melMin) * fraction);
  }
  for (std::size_t j = 0; j < bands; ++j) {
    const float left = points[j];
    const float centre = points[j + 1];
    const float right = points[j + 2];
    for (std::size_t k = 0; k < bins; ++k) {
      const float f = frequencies[k];
      float weight = 0.0f;
      if (f < left || f > right) {
        weight = 0.0f;
      } else if (f <= centre) {
        // Coinciding points, as with a sample rate of 0, would divide by zero here.
        weight = centre - left > 0.0f ? (f - left) / (centre - left) : 0.0f;
      } else {
        weight = right - centre > 0.0f ? (right - f) / (right - centre) : 0.0f;
      }
      filterbank[j * bins + k] = std::max(weight, 0.0f);
    }
  }
  return filterbank;
}

StyleTTS2MelExtractor::Result StyleTTS2MelExtractor::compute(std::span<const float> audio) const {
  if (!parametersValid()) return {};
  const auto fft = static_cast<std::size_t>(nFFT_);
  const std::vector<float> padded = reflectPad(audio, fft / 2);
  // The comparison comes first because the subtraction is unsigned and would wrap. With length
  // 2048 and hop 300, 5048 padded samples give 3000 / 300 + 1 = 11 frames; a remainder shorter
  // than a hop is dropped.
  const std::size_t frames = padded.size() < fft ? 0 : (padded.size() - fft) / static_cast<std::size_t>(hopLength_) + 1;
  const auto bins = static_cast<std::size_t>(nFreqBins_);
  const auto bands = static_cast<std::size_t>(nMels_);
  Result result{std::vector<float>(bands * frames, 0.0f), static_cast<std::int64_t>(frames)};

  std::vector<float> frame(fft);
  std::vector<std::complex<float>> spectrum(bins);
  std::vector<float> power(bins, 0.0f);
  for (std::size_t i = 0; i < frames; ++i) {
    const float* start = padded.data() + i * static_cast<std::size_t>(hopLength_);
    if (fftSetup_) {
      for (std::size_t n = 0; n < fft; ++n) frame[n] = start[n] * window_[n];
      fftSetup_->transform(frame, spectrum);
      for (std::size_t k = 0; k < bins; ++k) power[k] = std::norm(spectrum[k]);
    }
    for (std::size_t j = 0; j < bands; ++j) {
      const float energy = korvello::accelerate::dotProduct(melFilterbankFlat_.data() + j * bins, power.data(), bins);
      // ε keeps the log finite when a band has no energy: with ε = 1e-5, mean -4 and std 4,
      // silence gives (-11.51 + 4) / 4, about -1.88.
      result.mel[j * frames + i] = (std::log(logEps_ + energy) - mean_) / std_;
    }
  }
  return result;
}

}  // namespace sondrel
