/*
 * Tests the offline diarizer configuration: its presets, derived sample counts, validation
 * messages, speaker copies, flat form and accessors. The validation cases go through one helper
 * that turns a thrown error into an optional, so that accepted and rejected settings can share a
 * table. Tests that change settings work on their own copies, because the presets are shared
 * constants. The two probes at the end report starting values by name and contain no expectations
 * of their own.
 */
#include "libs/sondrel/diarization/offline/offline_diarizer_config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "core/testing/starting_values.h"
#include "libs/sondrel/diarization/offline/diarizer_config.h"
#include "libs/sondrel/diarization/offline/offline_diarization_error.h"

namespace sondrel {
namespace {

using Config = OfflineDiarizerConfig;
using Case = OfflineDiarizationError::Case;

// Runs `validate` and returns a copy of the error it throws, or nothing when the configuration is
// accepted. Only OfflineDiarizationError is caught; another exception type escapes and fails the
// test.
std::optional<OfflineDiarizationError> validationError(const Config& config) {
  try {
    config.validate();
  } catch (const OfflineDiarizationError& e) {
    return e;
  }
  return std::nullopt;
}

// Compares the default configuration with each preset, then pins a few literal values. The
// literals are needed because the comparisons alone would still hold if a struct default changed
// on both sides.
TEST(OfflineDiarizerConfig, DefaultPresetsAndDerivedCounts) {
  const Config& config = Config::defaultConfig();
  EXPECT_EQ(config.segmentation, Config::Segmentation::community());
  EXPECT_EQ(config.embedding, Config::Embedding::community());
  EXPECT_EQ(config.clustering, Config::Clustering::community());
  EXPECT_EQ(config.vbx, Config::VBx::community());
  EXPECT_EQ(config.postProcessing, Config::PostProcessing::community());
  EXPECT_EQ(config.zeroVoteReembed, Config::ZeroVoteReembed::disabled());
  EXPECT_EQ(config.exportSettings, Config::Export::none());
  EXPECT_FALSE(config.exposeChunkEmbeddings);
  EXPECT_EQ(config.clustering.threshold, 0.6);
  EXPECT_EQ(config.embedding.skipStrategy, Config::EmbeddingSkipStrategy::none());
  EXPECT_EQ(config.zeroVoteReembed.minDurationSeconds, 0.4);
  EXPECT_FALSE(validationError(config));
  EXPECT_EQ(config.samplesPerWindow(), 160000);
  EXPECT_EQ(config.samplesPerStep(), 32000);

  // 0.0001 s × 16000 is 1.6, truncated to 1. The step, 0.2 × 1, truncates to 0 and is raised to 1.
  Config tiny = config;
  tiny.segmentation.windowDurationSeconds = 0.0001;  // 1.6 samples per window
  EXPECT_EQ(tiny.samplesPerWindow(), 1);
  EXPECT_EQ(tiny.samplesPerStep(), 1);
  // 1e300 × 16000 is far above 2^63, so the window is clamped to the largest 64-bit value. The
  // step is a fifth of that and fits, but only its lower limit is checked.
  Config huge = config;
  huge.segmentation.windowDurationSeconds = 1e300;
  EXPECT_EQ(huge.samplesPerWindow(), std::numeric_limits<std::int64_t>::max());
  EXPECT_GE(huge.samplesPerStep(), 1);
  // A NaN product counts as 0 samples, and the step still comes out as 1.
  huge.segmentation.windowDurationSeconds = std::nan("");
  EXPECT_EQ(huge.samplesPerWindow(), 0);
  EXPECT_EQ(huge.samplesPerStep(), 1);
}

// Checks the limits of the validated fields, mostly with one change per row. Full messages are
// compared, so rewording an error in `validate` or changing how it prints numbers means updating
// the rows here.
TEST(OfflineDiarizerConfig, ValidationTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // `change` edits a fresh default configuration. An empty `failure` means the result must be
  // accepted, and `description` is then not looked at.
  struct Row {
    const char* name;
    std::function<void(Config&)> change;
    std::optional<Case> failure;
    std::string description;
  };
  // Rows with a closed limit use the limit itself as an accepted value, such as 2.0 for the
  // threshold or 32 for the batch, next to one just beyond it. The row with both a threshold of 3
  // and a rate of 0 pins the order of the checks: the threshold is reported and the rate is not
  // reached.
  const std::vector<Row> rows = {
      {"threshold 2.0", [](Config& c) { c.clustering.threshold = 2.0; }, std::nullopt, ""},
      {"threshold 0.0", [](Config& c) { c.clustering.threshold = 0.0; }, Case::invalidConfiguration,
       "Invalid configuration: clustering.threshold must be within (0, 2], got 0.0"},
      {"threshold 2.000001", [](Config& c) { c.clustering.threshold = 2.000001; }, Case::invalidConfiguration,
       "Invalid configuration: clustering.threshold must be within (0, 2], got 2.000001"},
      {"threshold 3 and rate 0", [](Config& c) { c.clustering.threshold = 3.0; c.segmentation.sampleRate = 0; },
       Case::invalidConfiguration, "Invalid configuration: clustering.threshold must be within (0, 2], got 3.0"},
      {"Fb 0", [](Config& c) { c.clustering.warmStartFb = 0; }, Case::invalidConfiguration,
       "Invalid configuration: clustering warm-start Fa/Fb must be positive (Fa=0.07, Fb=0.0)"},
      {"window NaN", [nan](Config& c) { c.segmentation.windowDurationSeconds = nan; }, Case::invalidConfiguration,
       "Invalid configuration: segmentation.windowDurationSeconds must be positive, got nan"},
      {"rate 0", [](Config& c) { c.segmentation.sampleRate = 0; }, Case::invalidConfiguration,
       "Invalid configuration: sampleRate must be positive"},
      {"step 1.0", [](Config& c) { c.segmentation.stepRatio = 1.0; }, std::nullopt, ""},
      {"step 0.0", [](Config& c) { c.segmentation.stepRatio = 0.0; }, Case::invalidConfiguration,
       "Invalid configuration: segmentation.stepRatio must be within (0, 1], got 0.0"},
      {"batch 32", [](Config& c) { c.embedding.batchSize = 32; }, std::nullopt, ""},
      {"batch 33", [](Config& c) { c.embedding.batchSize = 33; }, Case::invalidBatchSize,
       "Invalid batch size: embeddingBatchSize must be <= 32 to fit PLDA batch limits"},
      {"batch 0", [](Config& c) { c.embedding.batchSize = 0; }, Case::invalidBatchSize,
       "Invalid batch size: embeddingBatchSize must be > 0"},
      {"iterations 0", [](Config& c) { c.vbx.maxIterations = 0; }, Case::invalidConfiguration,
       "Invalid configuration: maxVBxIterations must be > 0, got 0"},
      {"tolerance 0", [](Config& c) { c.vbx.convergenceTolerance = 0; }, Case::invalidConfiguration,
       "Invalid configuration: convergenceTolerance must be positive"},
      {"min segment -1", [](Config& c) { c.embedding.minSegmentDurationSeconds = -1; }, Case::invalidConfiguration,
       "Invalid configuration: embedding.minSegmentDuration must be >= 0"},
      {"min gap -0.5", [](Config& c) { c.postProcessing.minGapDurationSeconds = -0.5; }, Case::invalidConfiguration,
       "Invalid configuration: minGapDuration must be >= 0"},
      {"reembed -2.5", [](Config& c) { c.zeroVoteReembed.minDurationSeconds = -2.5; }, Case::invalidConfiguration,
       "Invalid configuration: zeroVoteReembed.minDurationSeconds must be >= 0, got -2.5"},
      {"duration on", [](Config& c) { c.segmentation.minDurationOn = -1; }, Case::invalidConfiguration,
       "Invalid configuration: segmentation.minDurationOn must be >= 0"},
      {"duration off", [](Config& c) { c.segmentation.minDurationOff = -1; }, Case::invalidConfiguration,
       "Invalid configuration: segmentation.minDurationOff must be >= 0"},
      {"onset 1.5", [](Config& c) { c.segmentation.speechOnsetThreshold = 1.5f; }, Case::invalidConfiguration,
       "Invalid configuration: speechOnsetThreshold must be within [0, 1], got 1.5"},
      {"offset = onset", [](Config& c) { c.segmentation.speechOffsetThreshold = 0.5f; }, std::nullopt, ""},
      {"offset 0.6 above 0.5", [](Config& c) { c.segmentation.speechOffsetThreshold = 0.6f; },
       Case::invalidConfiguration,
       "Invalid configuration: speechOffsetThreshold must be within [0, speechOnsetThreshold], got 0.6"},
      {"onset and offset 1.0",
       [](Config& c) { c.segmentation.speechOnsetThreshold = 1.0f; c.segmentation.speechOffsetThreshold = 1.0f; },
       std::nullopt, ""},
      {"counts and flags unchecked",
       [](Config& c) {
         // The minimum of 9 lies above the maximum of -3 and an exact count is set as well, yet
         // the row passes because `validate` reads none of the fields changed here.
         c.clustering.minSpeakers = 9;
         c.clustering.maxSpeakers = -3;
         c.clustering.numSpeakers = 0;
         c.embedding.skipStrategy = Config::EmbeddingSkipStrategy::maskSimilarity(-4);
         c.exportSettings.embeddingsPath = "";
       },
       std::nullopt, ""},
  };
  for (const auto& row : rows) {
    // A new copy for every row keeps one row's change from leaking into the next.
    Config config = Config::defaultConfig();
    row.change(config);
    const auto error = validationError(config);
    // Accepted rows end here, since there is no error to inspect below.
    if (!row.failure) {
      EXPECT_FALSE(error) << row.name << ": " << (error ? error->what() : "");
      continue;
    }
    // ASSERT and not EXPECT, because the lines below dereference the optional. A missing error
    // therefore ends the whole test, and later rows do not run.
    ASSERT_TRUE(error) << row.name;
    EXPECT_EQ(error->errorCase(), *row.failure) << row.name;
    EXPECT_EQ(error->what(), row.description) << row.name;
    EXPECT_EQ(error->domain(), "OfflineDiarizationError");
    // The code is the position of the case: 1 for invalidConfiguration, 2 for invalidBatchSize.
    EXPECT_EQ(error->code(), static_cast<int>(*row.failure));
  }
}

// The exact count, the assignment flag and the iteration limit are moved off their defaults first,
// so the copies show both what is cleared and what is carried over.
TEST(OfflineDiarizerConfig, WithSpeakersAndTheFlatForm) {
  Config config = Config::defaultConfig();
  config.clustering.numSpeakers = 3;
  config.clustering.constrainedAssignment = false;
  config.vbx.maxIterations = 7;
  const Config bounded = config.withSpeakers(2, 4);
  EXPECT_EQ(bounded.clustering.minSpeakers, 2);
  EXPECT_EQ(bounded.clustering.maxSpeakers, 4);
  EXPECT_EQ(bounded.clustering.numSpeakers, std::nullopt);
  // Putting the old clustering back must restore equality, which proves that `withSpeakers`
  // touched nothing outside that struct.
  Config rest = bounded;
  rest.clustering = config.clustering;
  EXPECT_EQ(rest, config);

  // Starts from the bounded copy so that there are bounds to clear. The flag and the iteration
  // limit must survive both calls.
  const Config exact = bounded.withSpeakers(3);
  EXPECT_EQ(exact.clustering.numSpeakers, 3);
  EXPECT_EQ(exact.clustering.minSpeakers, std::nullopt);
  EXPECT_EQ(exact.clustering.maxSpeakers, std::nullopt);
  EXPECT_FALSE(exact.clustering.constrainedAssignment);
  EXPECT_EQ(exact.vbx.maxIterations, 7);
  // A minimum of 5 with a maximum of 1 is stored as given.
  EXPECT_EQ(config.withSpeakers(5, 1).clustering.minSpeakers, 5);  // nothing is rejected

  // The chosen values differ from the defaults, so an argument that `flat` dropped or put in the
  // wrong field would show up below.
  Config::FlatParameters flat;
  flat.clusteringThreshold = 0.9;
  flat.Fa = 0.2;
  flat.windowDuration = 5.0;
  flat.sampleRate = 8000;
  flat.embeddingBatchSize = 8;
  flat.embeddingSkipStrategy = Config::EmbeddingSkipStrategy::maskSimilarity(0.95f);
  flat.speechOffsetThreshold = 0.25f;
  flat.maxVBxIterations = 3;
  flat.embeddingExportPath = "/tmp/embeddings.json";
  const Config made = Config::flat(flat);
  EXPECT_EQ(made.clusteringThreshold(), 0.9);
  EXPECT_EQ(made.Fa(), 0.2);
  EXPECT_EQ(made.windowDuration(), 5.0);
  EXPECT_EQ(made.sampleRate(), 8000);
  EXPECT_EQ(made.embeddingBatchSize(), 8);
  EXPECT_EQ(made.embeddingSkipStrategy(), Config::EmbeddingSkipStrategy::maskSimilarity(0.95f));
  EXPECT_EQ(made.speechOffsetThreshold(), 0.25f);
  EXPECT_EQ(made.maxVBxIterations(), 3);
  EXPECT_EQ(made.embeddingExportPath(), "/tmp/embeddings.json");
  // These fields have no flat argument and must come out fixed, whatever was passed.
  EXPECT_TRUE(made.clustering.constrainedAssignment);
  EXPECT_EQ(made.zeroVoteReembed, (Config::ZeroVoteReembed{false, 0.4}));
  EXPECT_FALSE(made.exposeChunkEmbeddings);
  EXPECT_FALSE(made.clustering.minSpeakers || made.clustering.maxSpeakers || made.clustering.numSpeakers);
  // Ties the two sets of defaults together: it fails when a default changes in FlatParameters or
  // in the nested structs but not in both.
  EXPECT_EQ(Config::flat({}), Config::defaultConfig());

  // Writes through the flat setters and reads the nested fields, so a setter and getter that
  // agreed on a wrong field could not hide it.
  Config edited = Config::defaultConfig();
  edited.setMinGapDuration(0.3);
  edited.setSegmentationMinDurationOff(0.2);
  edited.setFb(1.5);
  EXPECT_EQ(edited.postProcessing.minGapDurationSeconds, 0.3);
  EXPECT_EQ(edited.segmentation.minDurationOff, 0.2);
  EXPECT_EQ(edited.clustering.warmStartFb, 1.5);
}

// Covers DiarizerConfig, a separate type from the one tested above. The object is
// default-constructed, so the values reported are its member defaults.
KORVELLO_STARTING_VALUE_PROBE("sondrel", "DiarizerConfig", answers) {
  const DiarizerConfig config;
  answers.value("chunkDuration", config.chunkDuration);
  answers.value("chunkOverlap", config.chunkOverlap);
  answers.value("clusteringThreshold", config.clusteringThreshold);
  answers.value("minActiveFramesCount", config.minActiveFramesCount);
  answers.value("minEmbeddingUpdateDuration", config.minEmbeddingUpdateDuration);
  answers.value("minSilenceGap", config.minSilenceGap);
  answers.value("minSpeechDuration", config.minSpeechDuration);
  answers.value("numClusters", config.numClusters);
}

// Reports the path of a default-built Export and, separately, whether the `none` preset has no
// path, so the two could be seen to differ.
KORVELLO_STARTING_VALUE_PROBE("sondrel", "OfflineDiarizerConfig.Export", answers) {
  answers.state("embeddingsPath", korvello::testing::absence(OfflineDiarizerConfig::Export{}.embeddingsPath));
  answers.object("none", !OfflineDiarizerConfig::Export::none().embeddingsPath, "no embeddings path");
}

}  // namespace
}  // namespace sondrel
