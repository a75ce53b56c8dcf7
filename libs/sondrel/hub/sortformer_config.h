// `SortformerConfig`: the streaming Sortformer diarizer's configuration: the
// model variant and precision it matches, the chunk, FIFO and speaker-cache
// geometry in output frames, and the thresholds of the speaker-cache
// compression. Settable fields are members; the fixed ones are constants of
// the type. A value-initialized configuration holds the stored defaults
// (the `default` geometry without a variant); the eight presets name their
// variant.
//
//   SortformerConfig config = SortformerConfig::defaultPreset();
//   config.precision = ModelNames::Sortformer::ModelPrecision::palettized;
//
// Plain value, any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "libs/sondrel/hub/sortformer_selectors.h"

namespace sondrel {

struct SortformerConfig {
  std::optional<ModelNames::Sortformer::Variant> modelVariant;
  ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
  static constexpr std::int64_t numSpeakers = 4;
  static constexpr std::int64_t preEncoderDims = 512;
  static constexpr std::int64_t subsamplingFactor = 8;
  std::int64_t chunkLen = 6;
  std::int64_t chunkLeftContext = 1;
  std::int64_t chunkRightContext = 7;
  std::int64_t fifoLen = 40;
  std::int64_t spkcacheLen = 188;
  std::int64_t spkcacheUpdatePeriod = 31;
  std::int64_t spkcacheSilFramesPerSpk = 3;
  bool debugMode = false;
  static constexpr std::int64_t sampleRate = 16000;
  static constexpr std::int64_t melWindow = 400;
  static constexpr std::int64_t melStride = 160;
  static constexpr std::int64_t melFeatures = 128;
  float silenceThreshold = 0.2f;
  float predScoreThreshold = 0.25f;
  float scoresBoostLatest = 0.05f;
  float strongBoostRate = 0.75f;
  float weakBoostRate = 1.5f;
  float minPosScoresRate = 0.5f;
  static constexpr std::int64_t maxIndex = 99999;

  SortformerConfig() = default;
  // Stores the arguments after three clamps, in order: `chunkLen` at least 1;
  // `spkcacheLen` at least (silence frames per speaker + 1) × speakers;
  // `spkcacheUpdatePeriod` between the clamped `chunkLen` and `fifoLen` +
  // `chunkLen`. Sums and products saturate (and assert in debug builds).
  SortformerConfig(std::optional<ModelNames::Sortformer::Variant> modelVariant,
                   ModelNames::Sortformer::ModelPrecision precision, std::int64_t chunkLen,
                   std::int64_t chunkLeftContext, std::int64_t chunkRightContext, std::int64_t fifoLen,
                   std::int64_t spkcacheLen, std::int64_t spkcacheUpdatePeriod, float silenceThreshold,
                   std::int64_t spkcacheSilFramesPerSpk, float predScoreThreshold, float scoresBoostLatest,
                   float strongBoostRate, float weakBoostRate, float minPosScoresRate, bool debugMode);

  // Single-precision 8 × 160 ÷ 16000: 0.08.
  static float frameDurationSeconds() {
    return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) / static_cast<float>(sampleRate);
  }
  // Mel frames of one model chunk with both contexts.
  std::int64_t chunkMelFrames() const;
  // Mel frames of one chunk core.
  std::int64_t coreFrames() const;
  // The same three input shapes of a compiled model: chunk with contexts,
  // FIFO and speaker cache.
  bool isCompatible(const SortformerConfig& other) const;

  // The `default` preset: the `fastV2_1` geometry and variant.
  static const SortformerConfig& defaultPreset();
  static const SortformerConfig& fastV2();
  static const SortformerConfig& fastV2_1();
  static const SortformerConfig& balancedV2();
  static const SortformerConfig& balancedV2_1();
  static const SortformerConfig& highContextV2();
  static const SortformerConfig& highContextV2_1();
  static const SortformerConfig& efficientV2_1();

  friend bool operator==(const SortformerConfig&, const SortformerConfig&) = default;
};

}  // namespace sondrel
