/*
 * Turns a window of samples into a mel array normalised per bin, together with its valid length.
 * `make` fixes the spectrogram settings and the frame count once, and `extract` relies on both for
 * every window. The spectrogram delivers its values frame by frame, while the output is laid out
 * bin by bin, so normalising and transposing happen in one pass.
 */
#include "libs/sondrel/streaming/unified_mel_extractor.h"

#include <algorithm>
#include <cmath>

namespace sondrel {

UnifiedMelExtractor UnifiedMelExtractor::make(const UnifiedConfig& config, std::int64_t windowSamples) {
  constexpr std::int64_t hop = 160;
  auto spectrogram = std::make_shared<AudioMelSpectrogram>(config.sampleRate, config.melFeatures, 512, hop, 400, 0.97F,
                                                           1, 5.9604645e-08F,
                                                           AudioMelSpectrogram::LogFloorMode::additive, false);
  // The values follow the order of the struct's fields, so reordering those means reordering
  // these. A window of 16000 samples gives 16000 / 160 + 1 = 101 frames.
  return UnifiedMelExtractor{std::move(spectrogram), config.melFeatures, hop, windowSamples, windowSamples / hop + 1};
}

std::pair<std::shared_ptr<korvello::MLMultiArray>, std::shared_ptr<korvello::MLMultiArray>> UnifiedMelExtractor::extract(
    const std::vector<float>& audio, std::int64_t validSampleCount) const {
  AudioMelSpectrogram::FlatResult flat =
      mel->computeFlatTransposed(audio, 0.0F, AudioMelSpectrogram::PaddingMode::center, totalFrames);
  std::vector<float>& values = flat.mel;  // frame-major
  // Forces the exact size the loops below index, cutting extra values or padding with zeros.
  values.resize(static_cast<std::size_t>(totalFrames * nMels), 0.0F);
  // Only whole hops count: 1000 samples give 6 valid frames. A full window of 16000 gives 100 of
  // its 101, so the last frame stays zero.
  const std::int64_t valid = std::min(totalFrames, validSampleCount / hopLength);

  auto melArray = korvello::MLMultiArray::make({1, nMels, totalFrames}, korvello::MLMultiArrayDataType::float32);
  auto* out = static_cast<float*>(melArray->dataPointer());  // zero-filled
  if (valid > 0) {
    for (std::int64_t m = 0; m < nMels; ++m) {
      // Sums run in double so that a constant bin's mean is its value and
      // it normalises to exactly 0; the rest stays single precision.
      double sum = 0;
      for (std::int64_t t = 0; t < valid; ++t) sum += values[static_cast<std::size_t>(t * nMels + m)];
      const auto mean = static_cast<float>(sum / static_cast<double>(valid));
      double squares = 0;
      for (std::int64_t t = 0; t < valid; ++t) {
        const float d = values[static_cast<std::size_t>(t * nMels + m)] - mean;
        squares += d * d;
      }
      // Sample variance, dividing by one less than the frame count; a single frame divides by 1
      // instead of 0. Values 1 and 3 have mean 2 and variance 2.
      const auto variance = static_cast<float>(squares / (valid > 1 ? static_cast<double>(valid) - 1.0 : 1.0));
      // The small addend keeps a constant bin from dividing by zero.
      const float deviation = std::sqrt(variance) + 1e-5F;
      for (std::int64_t t = 0; t < valid; ++t) {
        out[m * totalFrames + t] = (values[static_cast<std::size_t>(t * nMels + m)] - mean) / deviation;
      }
    }
  }
  auto lengthArray = korvello::MLMultiArray::make({1}, korvello::MLMultiArrayDataType::int32);
  static_cast<std::int32_t*>(lengthArray->dataPointer())[0] = static_cast<std::int32_t>(std::max<std::int64_t>(valid, 0));
  return {std::move(melArray), std::move(lengthArray)};
}

}  // namespace sondrel
