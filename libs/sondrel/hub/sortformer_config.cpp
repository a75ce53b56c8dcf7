/*
 * Builds diarizer configurations whose lengths are consistent with each other, and derives the mel
 * frame counts that follow from them. The full constructor clamps its arguments, and the presets
 * go through it by way of one helper that fixes the values they share. Sums and products saturate,
 * so extreme lengths end at an int64 limit instead of wrapping. The fields stay public, so a later
 * assignment bypasses the clamps, while the frame counts and the compatibility test are computed
 * from the current values on each call.
 */
#include "libs/sondrel/hub/sortformer_config.h"

#include <algorithm>
#include <cassert>
#include <limits>

namespace sondrel {
namespace {

using ModelNames::Sortformer::Variant;

constexpr std::int64_t kSortformerInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kSortformerInt64Min = std::numeric_limits<std::int64_t>::min();

std::int64_t sortformerSaturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // Both operands must share a sign to overflow, so b alone selects the limit returned when
  // asserts are compiled out.
  if (__builtin_add_overflow(a, b, &out)) {
    assert(false && "Sortformer configuration sum overflows");
    return b > 0 ? kSortformerInt64Max : kSortformerInt64Min;
  }
  return out;
}

std::int64_t sortformerSaturatingMul(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) {
    assert(false && "Sortformer configuration product overflows");
    // An overflowing product has no zero factor, so equal signs mean it was too large and
    // different signs too small.
    return (a < 0) == (b < 0) ? kSortformerInt64Max : kSortformerInt64Min;
  }
  return out;
}

// Presets differ in variant, chunk length, right context, FIFO length and update period. The rest
// is shared, including a left context of 1 and a speaker cache of 188 frames.
SortformerConfig sortformerPreset(Variant variant, std::int64_t chunkLen, std::int64_t rightContext,
                                  std::int64_t fifoLen, std::int64_t updatePeriod) {
  return SortformerConfig(variant, ModelNames::Sortformer::ModelPrecision::fp16, chunkLen, 1, rightContext, fifoLen,
                          188, updatePeriod, 0.2f, 3, 0.25f, 0.05f, 0.75f, 1.5f, 0.5f, false);
}

}  // namespace

SortformerConfig::SortformerConfig(std::optional<Variant> modelVariant_,
                                   ModelNames::Sortformer::ModelPrecision precision_, std::int64_t chunkLen_,
                                   std::int64_t chunkLeftContext_, std::int64_t chunkRightContext_,
                                   std::int64_t fifoLen_, std::int64_t spkcacheLen_,
                                   std::int64_t spkcacheUpdatePeriod_, float silenceThreshold_,
                                   std::int64_t spkcacheSilFramesPerSpk_, float predScoreThreshold_,
                                   float scoresBoostLatest_, float strongBoostRate_, float weakBoostRate_,
                                   float minPosScoresRate_, bool debugMode_)
    : modelVariant(modelVariant_),
      precision(precision_),
      chunkLeftContext(chunkLeftContext_),
      chunkRightContext(chunkRightContext_),
      fifoLen(fifoLen_),
      spkcacheSilFramesPerSpk(spkcacheSilFramesPerSpk_),
      debugMode(debugMode_),
      silenceThreshold(silenceThreshold_),
      predScoreThreshold(predScoreThreshold_),
      scoresBoostLatest(scoresBoostLatest_),
      strongBoostRate(strongBoostRate_),
      weakBoostRate(weakBoostRate_),
      minPosScoresRate(minPosScoresRate_) {
  // Clamped first because the update period below uses the stored chunkLen as its lower bound and
  // as part of its upper one.
  chunkLen = std::max<std::int64_t>(chunkLen_, 1);
  // With 3 silence frames per speaker the floor is (3 + 1) × 4 = 16, so the presets keep their
  // 188.
  spkcacheLen = std::max(spkcacheLen_,
                         sortformerSaturatingMul(sortformerSaturatingAdd(spkcacheSilFramesPerSpk_, 1), numSpeakers));
  // The outer max is applied last, so chunkLen wins if the two bounds conflict: with chunkLen 6,
  // fifoLen -10 and a period of 31, the min gives -4 and the result is 6. For the default preset
  // the upper bound is 40 + 6 = 46, which leaves 31 unchanged.
  spkcacheUpdatePeriod = std::max(chunkLen, std::min(spkcacheUpdatePeriod_, sortformerSaturatingAdd(fifoLen_, chunkLen)));
}

// The lengths are in output frames, each covering subsamplingFactor mel frames. The default preset
// gives (6 + 1 + 7) × 8 = 112.
std::int64_t SortformerConfig::chunkMelFrames() const {
  return sortformerSaturatingMul(
      sortformerSaturatingAdd(sortformerSaturatingAdd(chunkLen, chunkLeftContext), chunkRightContext),
      subsamplingFactor);
}

// Leaves out both contexts: 8 × 6 = 48 for the default preset.
std::int64_t SortformerConfig::coreFrames() const { return sortformerSaturatingMul(subsamplingFactor, chunkLen); }

bool SortformerConfig::isCompatible(const SortformerConfig& other) const {
  // Compares the chunk's total, not its parts, so chunkLen 7 with right context 6 matches 6 with
  // 7. Variant, precision, update period and thresholds do not take part; use operator== for full
  // equality.
  return chunkMelFrames() == other.chunkMelFrames() && fifoLen == other.fifoLen && spkcacheLen == other.spkcacheLen;
}

const SortformerConfig& SortformerConfig::defaultPreset() {
  // Built on the first call, with thread-safe initialization, and then shared by reference.
  // Callers that want to change a field work on a copy.
  static const SortformerConfig config = sortformerPreset(Variant::fastV2_1, 6, 7, 40, 31);
  return config;
}
const SortformerConfig& SortformerConfig::fastV2() {
  static const SortformerConfig config = sortformerPreset(Variant::fastV2, 6, 7, 40, 31);
  return config;
}
const SortformerConfig& SortformerConfig::fastV2_1() {
  static const SortformerConfig config = sortformerPreset(Variant::fastV2_1, 6, 7, 40, 31);
  return config;
}
const SortformerConfig& SortformerConfig::balancedV2() {
  // Same chunk shape as the fast presets but a FIFO of 188 instead of 40, so the two are not
  // compatible.
  static const SortformerConfig config = sortformerPreset(Variant::balancedV2, 6, 7, 188, 144);
  return config;
}
const SortformerConfig& SortformerConfig::balancedV2_1() {
  static const SortformerConfig config = sortformerPreset(Variant::balancedV2_1, 6, 7, 188, 144);
  return config;
}
const SortformerConfig& SortformerConfig::highContextV2() {
  // The period of 340 equals chunkLen, its lower bound, and stays below 40 + 340 = 380. One chunk
  // with contexts is (340 + 1 + 40) × 8 = 3048 mel frames.
  static const SortformerConfig config = sortformerPreset(Variant::highContextV2, 340, 40, 40, 340);
  return config;
}
const SortformerConfig& SortformerConfig::highContextV2_1() {
  static const SortformerConfig config = sortformerPreset(Variant::highContextV2_1, 340, 40, 40, 340);
  return config;
}
const SortformerConfig& SortformerConfig::efficientV2_1() {
  // One chunk with contexts is (25 + 1 + 7) × 8 = 264 mel frames, and the period of 31 lies within
  // its bounds of 25 and 65.
  static const SortformerConfig config = sortformerPreset(Variant::efficientV2_1, 25, 7, 40, 31);
  return config;
}

}  // namespace sondrel
