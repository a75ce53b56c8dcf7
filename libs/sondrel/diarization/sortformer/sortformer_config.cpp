/*
 * Builds the seven streaming presets from one helper. Each accessor creates its preset on first
 * call and returns a reference to that same constant, which stays valid until the program shuts
 * down.
 */
#include "libs/sondrel/diarization/sortformer/sortformer_config.h"

namespace sondrel {
namespace {

using ModelNames::Sortformer::Variant;

// The left context of 1 and the speaker cache of 188 are common to all presets; precision and
// subsampling keep the struct's defaults.
SortformerConfig preset(Variant variant, std::int64_t chunkLen, std::int64_t rightContext, std::int64_t fifoLen,
                        std::int64_t updatePeriod) {
  SortformerConfig config;
  config.modelVariant = variant;
  config.chunkLen = chunkLen;
  config.chunkLeftContext = 1;
  config.chunkRightContext = rightContext;
  config.fifoLen = fifoLen;
  config.spkcacheLen = 188;
  config.spkcacheUpdatePeriod = updatePeriod;
  return config;
}

}  // namespace

// These numbers equal the struct's defaults, so only modelVariant differs. One chunk is (6 + 1 +
// 7) * 8 = 112 mel frames.
const SortformerConfig& SortformerConfig::fastV2() {
  static const SortformerConfig config = preset(Variant::fastV2, 6, 7, 40, 31);
  return config;
}
const SortformerConfig& SortformerConfig::fastV2_1() {
  static const SortformerConfig config = preset(Variant::fastV2_1, 6, 7, 40, 31);
  return config;
}
const SortformerConfig& SortformerConfig::balancedV2() {
  static const SortformerConfig config = preset(Variant::balancedV2, 6, 7, 188, 144);
  return config;
}
const SortformerConfig& SortformerConfig::balancedV2_1() {
  static const SortformerConfig config = preset(Variant::balancedV2_1, 6, 7, 188, 144);
  return config;
}
// A chunk here is (340 + 1 + 40) * 8 = 3048 mel frames, so far more audio must arrive before the
// first result.
const SortformerConfig& SortformerConfig::highContextV2() {
  static const SortformerConfig config = preset(Variant::highContextV2, 340, 40, 40, 340);
  return config;
}
const SortformerConfig& SortformerConfig::highContextV2_1() {
  static const SortformerConfig config = preset(Variant::highContextV2_1, 340, 40, 40, 340);
  return config;
}
const SortformerConfig& SortformerConfig::efficientV2_1() {
  static const SortformerConfig config = preset(Variant::efficientV2_1, 25, 7, 40, 31);
  return config;
}

}  // namespace sondrel
