// `OfflineSortformerConfig`: the offline Sortformer model's window geometry
// (384 output frames of 8 mel frames), its speaker slots and front end, and
// the two settable choices: the weight precision and the overlap of
// consecutive windows. Plain value, any thread.
#pragma once

#include <cstdint>

#include "libs/sondrel/hub/sortformer_selectors.h"

namespace sondrel {

struct OfflineSortformerConfig {
  ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
  static constexpr std::int64_t windowOutputFrames = 384;
  static constexpr std::int64_t subsamplingFactor = 8;
  static constexpr std::int64_t numSpeakers = 4;
  static constexpr std::int64_t melFeatures = 128;
  static constexpr std::int64_t sampleRate = 16000;
  static constexpr std::int64_t melWindow = 400;
  static constexpr std::int64_t melStride = 160;
  std::int64_t overlapOutputFrames = 100;

  OfflineSortformerConfig() = default;
  OfflineSortformerConfig(ModelNames::Sortformer::ModelPrecision precision_, std::int64_t overlapOutputFrames_)
      : precision(precision_), overlapOutputFrames(overlapOutputFrames_) {}

  // fp16 with 100 frames (8 s) of overlap.
  static const OfflineSortformerConfig& offlineV2_1();

  static float frameDurationSeconds() {
    return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) / static_cast<float>(sampleRate);
  }
  static constexpr std::int64_t windowMelFrames() { return windowOutputFrames * subsamplingFactor; }

  friend bool operator==(const OfflineSortformerConfig&, const OfflineSortformerConfig&) = default;
};

}  // namespace sondrel
