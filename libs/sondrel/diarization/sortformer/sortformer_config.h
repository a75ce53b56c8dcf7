// The streaming Sortformer diarizer's configuration, as far as the model
// hub reads it (variant, precision and the input-window geometry), with the
// seven variant presets. Plain value, any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "libs/sondrel/hub/sortformer_selectors.h"

namespace sondrel {

struct SortformerConfig {
  std::optional<ModelNames::Sortformer::Variant> modelVariant;
  ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
  std::int64_t subsamplingFactor = 8;
  std::int64_t chunkLen = 6;
  std::int64_t chunkLeftContext = 1;
  std::int64_t chunkRightContext = 7;
  std::int64_t fifoLen = 40;
  std::int64_t spkcacheLen = 188;
  std::int64_t spkcacheUpdatePeriod = 31;

  // Mel frames of one model chunk with both contexts.
  std::int64_t chunkMelFrames() const { return (chunkLen + chunkLeftContext + chunkRightContext) * subsamplingFactor; }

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
