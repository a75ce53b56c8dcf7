/*
 * Pins the numbers that the diarization configuration, its presets, the streaming results, the
 * error texts and the feature loader have to give. The table tests run their rows under a trace
 * label, so a failure names the preset or case at fault. The loader test builds on the default
 * preset, whose chunk sizes decide where the cuts fall. The probes at the end assert nothing: they
 * pass the starting values of freshly built objects to `answers` under the field names.
 */
#include "libs/sondrel/hub/sortformer_config.h"

#include <gtest/gtest.h>

#include <string>

#include "core/testing/starting_values.h"
#include "libs/sondrel/diarization/sortformer/offline_sortformer_config.h"
#include "libs/sondrel/diarization/sortformer/sortformer_error.h"
#include "libs/sondrel/diarization/sortformer/sortformer_feature_loader.h"
#include "libs/sondrel/diarization/sortformer/sortformer_streaming_state.h"
#include "libs/sondrel/diarization/sortformer/streaming_update_result.h"
#include "libs/sondrel/hub/model_names.h"

namespace sondrel {
namespace {

using ModelNames::Sortformer::ModelPrecision;
using ModelNames::Sortformer::Variant;

// Varies the five numbers that take part in the clamping and fixes the rest at the values the
// presets also use. The five parameters share one type, so swapped arguments still compile; keep
// the order chunk, fifo, cache, period, silence frames.
SortformerConfig configWith(std::int64_t chunkLen, std::int64_t fifoLen, std::int64_t spkcacheLen,
                            std::int64_t updatePeriod, std::int64_t silenceFrames) {
  return SortformerConfig(std::nullopt, ModelPrecision::fp16, chunkLen, 1, 7, fifoLen, spkcacheLen, updatePeriod, 0.2f,
                          silenceFrames, 0.25f, 0.05f, 0.75f, 1.5f, 0.5f, false);
}

TEST(SortformerConfig, InitializerClampsInOrder) {
  struct ClampCase {
    const char* name;
    SortformerConfig config;
    // Expected values after construction, to be compared with the clamped fields of `config`.
    std::int64_t chunkLen, spkcacheLen, updatePeriod;
  };
  // The period is held between the chunk length and fifo plus chunk: 500 becomes 40 + 6 = 46, and
  // 2 becomes 6. The last row shows the order: chunk -5 is first raised to 1, so with an empty
  // fifo both bounds are 1 and period 0 becomes 1. Bounds taken from the raw -5 would let a
  // negative period through. A cache of 10 is raised to 16 when three silence frames are kept per
  // speaker.
  const ClampCase cases[] = {
      {"chunkLen 0", configWith(0, 40, 188, 31, 3), 1, 188, 31},
      {"small cache", configWith(6, 40, 10, 31, 3), 6, 16, 31},
      {"period above fifo + chunk", configWith(6, 40, 188, 500, 3), 6, 188, 46},
      {"period below chunk", configWith(6, 40, 188, 2, 3), 6, 188, 6},
      {"period after the chunk clamp", configWith(-5, 0, 188, 0, 3), 1, 188, 1},
  };
  for (const ClampCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.config.chunkLen, c.chunkLen);
    EXPECT_EQ(c.config.spkcacheLen, c.spkcacheLen);
    EXPECT_EQ(c.config.spkcacheUpdatePeriod, c.updatePeriod);
  }
}

TEST(SortformerConfig, PresetsFieldByFieldAndDerivedValues) {
  struct PresetCase {
    const SortformerConfig& preset;
    Variant variant;
    // The columns that differ between presets; values common to all rows are written out in the
    // loop.
    std::int64_t chunkLen, rightContext, fifoLen, updatePeriod, melFrames;
  };
  // `melFrames` is eight times the sum of chunk, left context 1 and right context: (6 + 1 + 7) * 8
  // = 112, (340 + 1 + 40) * 8 = 3048 and (25 + 1 + 7) * 8 = 264. A row's chunk or context can't
  // change without its last column.
  const PresetCase cases[] = {
      {SortformerConfig::defaultPreset(), Variant::fastV2_1, 6, 7, 40, 31, 112},
      {SortformerConfig::fastV2(), Variant::fastV2, 6, 7, 40, 31, 112},
      {SortformerConfig::fastV2_1(), Variant::fastV2_1, 6, 7, 40, 31, 112},
      {SortformerConfig::balancedV2(), Variant::balancedV2, 6, 7, 188, 144, 112},
      {SortformerConfig::balancedV2_1(), Variant::balancedV2_1, 6, 7, 188, 144, 112},
      {SortformerConfig::highContextV2(), Variant::highContextV2, 340, 40, 40, 340, 3048},
      {SortformerConfig::highContextV2_1(), Variant::highContextV2_1, 340, 40, 40, 340, 3048},
      {SortformerConfig::efficientV2_1(), Variant::efficientV2_1, 25, 7, 40, 31, 264},
  };
  for (const PresetCase& c : cases) {
    SCOPED_TRACE(std::string(ModelNames::Sortformer::name(c.variant)));
    const SortformerConfig& p = c.preset;
    EXPECT_EQ(p.modelVariant, c.variant);
    EXPECT_EQ(p.precision, ModelPrecision::fp16);
    EXPECT_EQ(p.chunkLen, c.chunkLen);
    EXPECT_EQ(p.chunkLeftContext, 1);
    EXPECT_EQ(p.chunkRightContext, c.rightContext);
    EXPECT_EQ(p.fifoLen, c.fifoLen);
    EXPECT_EQ(p.spkcacheLen, 188);
    EXPECT_EQ(p.spkcacheUpdatePeriod, c.updatePeriod);
    EXPECT_EQ(p.spkcacheSilFramesPerSpk, 3);
    EXPECT_FALSE(p.debugMode);
    // These float checks are exact, so the expected literals need the `f` suffix: the double 0.2
    // differs from the stored float.
    EXPECT_EQ(p.silenceThreshold, 0.2f);
    EXPECT_EQ(p.predScoreThreshold, 0.25f);
    EXPECT_EQ(p.scoresBoostLatest, 0.05f);
    EXPECT_EQ(p.strongBoostRate, 0.75f);
    EXPECT_EQ(p.weakBoostRate, 1.5f);
    EXPECT_EQ(p.minPosScoresRate, 0.5f);
    EXPECT_EQ(p.chunkMelFrames(), c.melFrames);
    EXPECT_EQ(p.frameDurationSeconds(), 0.08f);
  }
  // Core frames leave out both contexts: 6 * 8 = 48. The loader moves forward by this amount per
  // chunk.
  EXPECT_EQ(SortformerConfig::defaultPreset().coreFrames(), 48);
  // Hand-made configurations keep the stored geometry without a variant.
  const SortformerConfig handMade{};
  EXPECT_EQ(handMade.modelVariant, std::nullopt);
  // Setting the variant alone makes the copy equal to the default preset, so the default
  // constructor has to agree with that preset in the other compared fields.
  SortformerConfig named = handMade;
  named.modelVariant = Variant::fastV2_1;
  EXPECT_EQ(named, SortformerConfig::defaultPreset());
}

TEST(SortformerConfig, CompatibilityIsTheThreeInputShapes) {
  const SortformerConfig& d = SortformerConfig::defaultPreset();
  // The two fast presets differ in variant but share 112 mel frames, fifo 40 and cache 188, which
  // is enough to be compatible.
  EXPECT_TRUE(SortformerConfig::fastV2().isCompatible(SortformerConfig::fastV2_1()));
  EXPECT_TRUE(SortformerConfig::fastV2().isCompatible(d));
  // Balanced has the same 112 mel frames but a fifo of 188 instead of 40; high context has the
  // same fifo but 3048 mel frames. One differing shape is enough to refuse.
  EXPECT_FALSE(SortformerConfig::balancedV2().isCompatible(d));
  EXPECT_FALSE(SortformerConfig::highContextV2().isCompatible(d));
  // Moves frames from the right context into the chunk: 10 + 1 + 3 is still 14, so the model input
  // stays at 112 mel frames. The changed threshold shapes no input and must not matter.
  SortformerConfig resplit = d;
  resplit.chunkLen = 10;
  resplit.chunkRightContext = 3;
  resplit.silenceThreshold = 0.7f;
  EXPECT_TRUE(resplit.isCompatible(d));
  EXPECT_TRUE(ModelNames::Sortformer::isCompatible(Variant::fastV2, resplit));
}

TEST(SortformerConfig, ResultsAndErrorTexts) {
  // The last argument is the number of speakers per frame, so the flat vectors hold 24 / 4 = 6
  // confirmed and 28 / 4 = 7 tentative frames.
  const StreamingUpdateResult result(std::vector<float>(24), std::vector<float>(28), 4);
  EXPECT_EQ(result.confirmedFrameCount(), 6);
  EXPECT_EQ(result.tentativeFrameCount(), 7);
  const SortformerError preds = SortformerError::insufficientPredsLength("abc");
  EXPECT_EQ(preds.errorDescription(), "Insufficient preds length: abc");
  EXPECT_EQ(preds.domain(), "SortformerError");
  EXPECT_EQ(preds.code(), 6);
  EXPECT_EQ(SortformerError::notInitialized().errorDescription(),
            "Sortformer diarizer not initialized. Call initialize() first.");
  EXPECT_EQ(SortformerError::notInitialized().code(), 7);
  EXPECT_EQ(SortformerError::modelLoadFailed("x").errorDescription(), "Failed to load Sortformer model: x");
  EXPECT_EQ(SortformerError::invalidAudioData().code(), 8);
}

TEST(SortformerFeatureLoader, CutsOnlyChunksWithTheirFullRightContext) {
  const SortformerConfig& config = SortformerConfig::defaultPreset();
  // 16000 samples give 16000 / 160 + 1 = 101 feature frames. The first chunk needs 48 core frames
  // plus 56 of right context, 104 in all, so nothing can be cut yet.
  SortformerFeatureLoader second(config, std::vector<float>(16000, 0.1f));
  EXPECT_EQ(second.featLength, 101);
  EXPECT_FALSE(second.next());

  std::vector<float> audio(32000);
  // A pattern that repeats every 97 samples while feature frames lie 160 apart, so neighbouring
  // frames see different audio and a cut at a wrong frame can show up in the value check below.
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<float>(i % 97) / 97.0f - 0.5f;
  SortformerFeatureLoader loader(config, audio);
  ASSERT_EQ(loader.featLength, 201);
  EXPECT_EQ(loader.featSeqLength, 201);
  EXPECT_EQ(loader.numChunks, 3);
  struct ChunkCase {
    std::int64_t first, leftOffset, length;
  };
  // Cores start at 0, 48 and 96. The left context is up to 8 frames, so the chunks begin at 0, 40
  // and 88, and the first one is 8 frames shorter. The third ends at 96 + 48 + 56 = 200, just
  // within the 201 frames.
  for (const ChunkCase& c : {ChunkCase{0, 0, 104}, ChunkCase{40, 8, 112}, ChunkCase{88, 8, 112}}) {
    SCOPED_TRACE(c.first);
    const auto chunk = loader.next();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->leftOffset, c.leftOffset);
    EXPECT_EQ(chunk->rightOffset, 56);
    EXPECT_EQ(chunk->chunkLength, c.length);
    // Stops the test on a wrong size, since the next line indexes into the vector. Features lie
    // frame after frame with 128 values each, so index 5 is the sixth value of the chunk's first
    // frame.
    ASSERT_EQ(chunk->chunkFeatures.size(), static_cast<std::size_t>(c.length * 128));
    EXPECT_EQ(chunk->chunkFeatures[5], loader.featSeq[static_cast<std::size_t>(c.first * 128 + 5)]);
  }
  // A fourth chunk would need 144 + 48 + 56 = 248 frames. The refused call leaves `startFeat` at
  // 144, the next core's start.
  EXPECT_FALSE(loader.next());
  EXPECT_EQ(loader.startFeat, 144);

  // No samples must give no frames, although the length formula above would give 1 for a count of
  // zero.
  const SortformerFeatureLoader empty(config, {});
  EXPECT_EQ(empty.featLength, 0);
  EXPECT_EQ(empty.featSeqLength, 0);
  EXPECT_TRUE(empty.featSeq.empty());
}

KORVELLO_STARTING_VALUE_PROBE("sondrel", "SortformerConfig", answers) {
  // Values read through `config` can differ per instance; those read through the class are
  // constants shared by all configurations.
  const SortformerConfig config{};
  answers.value("chunkLen", config.chunkLen);
  answers.value("chunkRightContext", config.chunkRightContext);
  answers.value("fifoLen", config.fifoLen);
  answers.value("maxIndex", SortformerConfig::maxIndex);
  answers.value("melFeatures", SortformerConfig::melFeatures);
  answers.value("melStride", SortformerConfig::melStride);
  answers.value("melWindow", SortformerConfig::melWindow);
  answers.value("minPosScoresRate", config.minPosScoresRate);
  answers.value("numSpeakers", SortformerConfig::numSpeakers);
  answers.value("preEncoderDims", SortformerConfig::preEncoderDims);
  answers.value("predScoreThreshold", config.predScoreThreshold);
  answers.value("sampleRate", SortformerConfig::sampleRate);
  answers.value("scoresBoostLatest", config.scoresBoostLatest);
  answers.value("silenceThreshold", config.silenceThreshold);
  answers.value("spkcacheLen", config.spkcacheLen);
  answers.value("spkcacheSilFramesPerSpk", config.spkcacheSilFramesPerSpk);
  answers.value("spkcacheUpdatePeriod", config.spkcacheUpdatePeriod);
  answers.value("strongBoostRate", config.strongBoostRate);
  answers.value("subsamplingFactor", SortformerConfig::subsamplingFactor);
  answers.value("weakBoostRate", config.weakBoostRate);
}

KORVELLO_STARTING_VALUE_PROBE("sondrel", "OfflineSortformerConfig", answers) {
  // Here the window length is a class constant, while the overlap belongs to the instance.
  const OfflineSortformerConfig config{};
  answers.value("melFeatures", OfflineSortformerConfig::melFeatures);
  answers.value("melStride", OfflineSortformerConfig::melStride);
  answers.value("melWindow", OfflineSortformerConfig::melWindow);
  answers.value("numSpeakers", OfflineSortformerConfig::numSpeakers);
  answers.value("overlapOutputFrames", config.overlapOutputFrames);
  answers.value("sampleRate", OfflineSortformerConfig::sampleRate);
  answers.value("subsamplingFactor", OfflineSortformerConfig::subsamplingFactor);
  answers.value("windowOutputFrames", OfflineSortformerConfig::windowOutputFrames);
}

KORVELLO_STARTING_VALUE_PROBE("sondrel", "SortformerStreamingState", answers) {
  // The state needs a configuration to be built, so the default preset stands in; the two
  // prediction buffers are reported by their absence instead of a value.
  const SortformerStreamingState state(SortformerConfig::defaultPreset());
  answers.state("fifoPreds", korvello::testing::absence(state.fifoPreds));
  answers.state("spkcachePreds", korvello::testing::absence(state.spkcachePreds));
}

}  // namespace
}  // namespace sondrel
