// `UnifiedMelExtractor`: one fixed-length window of 16 kHz audio as the
// unified encoder's inputs: "mel" Float32 [1, nMels, totalFrames], each bin
// normalised over the window's valid frames and zero after them, and
// "mel_length" Int32 [1], the valid frame count.
//
//   UnifiedMelExtractor extractor = UnifiedMelExtractor::make(config, config.windowSamples());
//   auto [mel, melLength] = extractor.extract(window, validSamples);
//
// Thread rule: the spectrogram keeps scratch buffers, so an extractor and
// its copies are used from one executor only.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "libs/sondrel/audio/audio_mel_frontend.h"
#include "libs/sondrel/streaming/unified_config.h"
#include "platform/mlmodel/ml_multi_array.h"

namespace sondrel {

struct UnifiedMelExtractor {
  std::shared_ptr<AudioMelSpectrogram> mel;
  std::int64_t nMels = 128;
  std::int64_t hopLength = 160;
  std::int64_t windowSamples = 0;
  std::int64_t totalFrames = 1;  // windowSamples / hopLength + 1

  // The spectrogram both unified recognizers use, for `windowSamples`.
  static UnifiedMelExtractor make(const UnifiedConfig& config, std::int64_t windowSamples);

  // `audio` holds `windowSamples` samples, the real ones first. Throws
  // what creating an array throws.
  std::pair<std::shared_ptr<korvello::MLMultiArray>, std::shared_ptr<korvello::MLMultiArray>> extract(
      const std::vector<float>& audio, std::int64_t validSampleCount) const;
};

}  // namespace sondrel
