/*
 * Runs the offline diarizer on small test models and checks merged rows, window counts, log lines
 * and speaker segments. Most expectations rest on a rows model whose values can be worked out by
 * hand: within a window, slot 1 of output frame f is f * 1e-4 and slot 2 is the window's valid mel
 * frames * 1e-5. A merged value therefore shows which windows it came from, with which weights and
 * in which slot order. The last tests cover slot alignment on its own, too few predictions, tone
 * audio across two windows, and the state of a new diarizer.
 */
#include "libs/sondrel/diarization/sortformer/offline_sortformer_diarizer.h"

#include <gtest/gtest.h>

#include "core/posix_file.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/diarization/sortformer/sortformer_error.h"
#include "libs/sondrel/testing/log_capture.h"
#include "libs/sondrel/testing/offline_diarizer_test_models.h"
#include "libs/sondrel/testing/sortformer_test_models.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using OfflineLines = std::vector<std::string>;

// Samples giving T mel frames: floor((N + 112) / 160) + 1 = T.
std::vector<float> offlineSamplesFor(std::int64_t melFrames) {
  // For T = 5000 this gives 4999 * 160 - 112 = 799728 samples, the smallest count that reaches T
  // frames. The zeros are enough because the rows model's expected values depend on frame position
  // and length, not on sound. T must be at least 2, or the size goes negative before the cast.
  return std::vector<float>(static_cast<std::size_t>((melFrames - 1) * 160 - 112), 0.0f);
}

// GoogleTest builds a new fixture for each test, so neither model folders nor captured log lines
// carry over from one test to the next.
class OfflineSortformerTest : public ::testing::Test {
protected:
  OfflineSortformerTest() : scratch_(korvello::PrivateScratchDirectory::create("sondrel-offline-sortformer")) {}

  OfflineSortformerModels rowsBundle(std::int64_t rows = 384, OfflineSortformerConfig config = {}) {
    const fs::path folder = fs::path(scratch_.path()) / ("rows" + std::to_string(rows) + ".mlmodelc");
    // The row count is part of the folder name, so bundles of different sizes can sit side by side
    // and a repeated call in one test reuses the model already written.
    if (!fs::exists(folder)) testing::writeTestModel(folder, testing::offlineSortformerRowsModel(rows));
    return OfflineSortformerModels(config, korvello::MLModel::load(folder), 0);
  }

  // Merged row values (slot 1, slot 2) of output frame f.
  static std::pair<float, float> rowOf(const DiarizerTimeline& timeline, std::int64_t frame) {
    const std::vector<float> rows = timeline.finalizedPredictions();
    // Rows are flat with four slots each, so frame 12 has slot 1 at index 49 and slot 2 at index
    // 50. There is no bounds check: the frame must be below numFinalizedFrames().
    return {rows[static_cast<std::size_t>(frame * 4 + 1)], rows[static_cast<std::size_t>(frame * 4 + 2)]};
  }

  korvello::PrivateScratchDirectory scratch_;
  testing::LogCapture log_;
};

TEST_F(OfflineSortformerTest, WindowGeometry) {
  OfflineSortformerDiarizer diarizer;
  EXPECT_FALSE(diarizer.isAvailable());
  // The missing model is reported even for empty audio; once a bundle is installed, the same input
  // gives an empty timeline, as the end of this test shows.
  EXPECT_THROW((void)diarizer.processComplete(std::vector<float>{}), SortformerError);
  diarizer.initialize(rowsBundle());
  EXPECT_TRUE(diarizer.isAvailable());

  // 16000 samples give floor(16112 / 160) + 1 = 101 mel frames, and eight mel frames per output
  // frame, rounded up, make 13. Row 12 is thus 12e-4 and 101e-5, compared exactly because a single
  // window involves no averaging.
  const auto second = diarizer.processComplete(std::vector<float>(16000, 0.0f));
  EXPECT_EQ(second->numFinalizedFrames(), 13);
  EXPECT_EQ(rowOf(*second, 12), (std::pair{12e-4f, 101e-5f}));
  // One second at 48 kHz becomes 16000 samples at 16 kHz, hence the same 13 frames.
  const auto resampled = diarizer.processComplete(std::vector<float>(48000, 0.0f), 48000.0);
  EXPECT_EQ(resampled->numFinalizedFrames(), 13);

  // With the default overlap of 100 output frames the second window starts at frame 284, which is
  // mel frame 2272, and so has 5000 - 2272 = 2728 valid mel frames. Frame 300 is its local frame
  // 16, and frame 624 its local frame 340.
  const auto two = diarizer.processComplete(offlineSamplesFor(5000));
  ASSERT_EQ(two->numFinalizedFrames(), 625);
  // 284-383 average the two windows; 384 on come from the second alone.
  EXPECT_EQ(rowOf(*two, 283), (std::pair{283e-4f, 3072e-5f}));
  // Over the overlap the second window's slots 1 and 2 match the merged 2 and 1.
  EXPECT_NEAR(rowOf(*two, 300).first, (300e-4f + 2728e-5f) / 2, 1e-7);
  EXPECT_NEAR(rowOf(*two, 300).second, (3072e-5f + 16e-4f) / 2, 1e-7);
  // The swap found over the overlap also holds for the frames after it: merged slot 1 goes on with
  // the second window's slot 2, and the other way round.
  EXPECT_NEAR(rowOf(*two, 624).first, 2728e-5f, 1e-7);
  EXPECT_NEAR(rowOf(*two, 624).second, 340e-4f, 1e-7);

  // 3072 mel frames fill the first window exactly, and a second one still runs over the last 800,
  // so frame 383 is an average. Here the slots are not swapped.
  const auto full = diarizer.processComplete(offlineSamplesFor(3072));
  EXPECT_EQ(full->numFinalizedFrames(), 384);
  EXPECT_NEAR(rowOf(*full, 383).second, (3072e-5f + 800e-5f) / 2, 1e-7);
  EXPECT_EQ(log_.lines("OfflineSortformerDiarizer"),
            (OfflineLines{"INFO Offline diarization: 1 window(s), 13 frames",
                          "INFO Offline diarization: 1 window(s), 13 frames",
                          "INFO Offline diarization: 2 window(s), 625 frames",
                          "INFO Offline diarization: 2 window(s), 384 frames"}));

  // Empty audio runs no model.
  const auto before = korvello::MLModel::TEST_predictionCount();
  const auto empty = diarizer.processComplete(std::vector<float>{});
  EXPECT_EQ(empty->numFrames(), 0);
  EXPECT_EQ(empty->config(), diarizer.timelineConfig());
  EXPECT_EQ(korvello::MLModel::TEST_predictionCount(), before);
}

TEST_F(OfflineSortformerTest, Overlaps) {
  OfflineSortformerDiarizer apart(OfflineSortformerConfig(ModelNames::Sortformer::ModelPrecision::fp16, 0));
  apart.initialize(rowsBundle());
  // Without an overlap there is nothing to align or average. The second window starts at output
  // frame 384 with 5000 - 3072 = 1928 valid mel frames, and its slots keep their order.
  const auto noOverlap = apart.processComplete(offlineSamplesFor(5000));
  EXPECT_EQ(rowOf(*noOverlap, 383), (std::pair{383e-4f, 3072e-5f}));
  EXPECT_EQ(rowOf(*noOverlap, 384), (std::pair{0.0f, 1928e-5f}));

  // Clamped to 383: windows one output frame apart; frame 2 is in three windows.
  OfflineSortformerDiarizer dense(OfflineSortformerConfig(ModelNames::Sortformer::ModelPrecision::fp16, 500));
  dense.initialize(rowsBundle());
  // Both diarizers log under the same category, so the first one's line has to go before the
  // second one's is compared.
  log_.clear();
  const auto three = dense.processComplete(offlineSamplesFor(3080));
  EXPECT_EQ(log_.lines("OfflineSortformerDiarizer"), OfflineLines{"INFO Offline diarization: 3 window(s), 385 frames"});
  // Each new window is averaged with what is already merged, so the weights are not equal thirds:
  // ((a + b) / 2 + c) / 2 gives 0.25, 0.25 and 0.5. Frame 2 is local frame 2, 1 and 0 of the three
  // windows, whose valid lengths are 3072, 3072 and 3064.
  EXPECT_NEAR(rowOf(*three, 2).first, 0.25f * 2e-4f + 0.25f * 1e-4f + 0.5f * 0.0f, 1e-8);
  EXPECT_NEAR(rowOf(*three, 2).second, 0.25f * 3072e-5f + 0.25f * 3072e-5f + 0.5f * 3064e-5f, 1e-7);
}

TEST_F(OfflineSortformerTest, SpeakerAlignment) {
  // Slots 0 and 1 take turns in the reference and arrive swapped; 2 and 3 are silent.
  const std::vector<float> reference{1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0};
  const std::vector<float> candidate{0, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0};
  EXPECT_EQ(OfflineSortformerDiarizer::alignSpeakers(reference, candidate, 3, 4),
            (std::vector<std::int64_t>{1, 0, 2, 3}));
  // A silent reference scores every permutation alike, and the slots stay as they are.
  EXPECT_EQ(OfflineSortformerDiarizer::alignSpeakers(std::vector<float>(12, 0.0f), candidate, 3, 4),
            (std::vector<std::int64_t>{0, 1, 2, 3}));
  // Five values cannot fill 3 rows of 4, so the identity map comes back instead of a read past the
  // end.
  EXPECT_EQ(OfflineSortformerDiarizer::alignSpeakers(reference, std::vector<float>(5), 3, 4),
            (std::vector<std::int64_t>{0, 1, 2, 3}));
  // 120 and 210 score alike: the earlier of the visiting order wins.
  const std::vector<float> identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
  const std::vector<float> similarity{0, 1, 1, 0, 1, 1, 1, 0, 0};
  // The digits name the candidate slot for each merged slot, while the result is indexed by
  // candidate slot. So 120 (merged 0 takes 1, 1 takes 2, 2 takes 0) comes back as {2, 0, 1}.
  EXPECT_EQ(OfflineSortformerDiarizer::alignSpeakers(identity, similarity, 3, 3), (std::vector<std::int64_t>{2, 0, 1}));
}

TEST_F(OfflineSortformerTest, ShortPredictionsAreAnError) {
  OfflineSortformerDiarizer diarizer;
  // Ten rows of four values make 40, while one second of audio needs 13 * 4 = 52.
  diarizer.initialize(rowsBundle(10));
  try {
    (void)diarizer.processComplete(std::vector<float>(16000, 0.0f));
    ADD_FAILURE() << "accepted";
  } catch (const SortformerError& error) {
    EXPECT_EQ(error.errorDescription(), "Inference failed: speaker_preds holds 40 values, 52 needed");
  }
}

TEST_F(OfflineSortformerTest, TheStandInKeepsASpeakerAcrossWindows) {
  OfflineSortformerDiarizer diarizer;
  const fs::path model = fs::path(KORVELLO_SORTFORMER_MODELS) / "sortformer/v3/fp16/SortformerOffline_v2.1.mlmodelc";
  diarizer.initialize(OfflineSortformerModels({}, korvello::MLModel::load(model), 0));
  // At 80 ms per output frame the tones cover frames 0-125, 150-375 and 413-500. The second window
  // starts at frame 284, inside speaker 1's tone, and speaker 0 returns only after the overlap
  // ends at 384, so its slot there depends on the alignment.
  const auto timeline = diarizer.processComplete(testing::sortformerToneAudio(
      {{0, 10.0}, {std::nullopt, 2.0}, {1, 18.0}, {std::nullopt, 3.04}, {0, 6.96}}));
  const auto speakers = timeline->speakers();
  // These must stop the test on failure, because the lambda below looks the slots up with at().
  ASSERT_TRUE(speakers.contains(0));
  ASSERT_TRUE(speakers.contains(1));
  // The last frame holds one real mel frame and the window's zero tail, which
  // the stand-in hears as every tone: only frames before it are compared.
  const auto before500 = [&](std::int64_t slot) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const DiarizerSegment& s : speakers.at(slot)->finalizedSegments()) {
      // The 40 seconds give 4001 mel frames and so 501 output frames. Segments are cut at 500 to
      // leave out frame 500.
      if (s.startFrame < 500) out.emplace_back(s.startFrame, std::min<std::int64_t>(s.endFrame, 500));
    }
    return out;
  };
  EXPECT_EQ(before500(0), (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 125}, {413, 500}}));
  EXPECT_EQ(before500(1), (std::vector<std::pair<std::int64_t, std::int64_t>>{{150, 375}}));
}

KORVELLO_STARTING_VALUE_PROBE("sondrel", "OfflineSortformerDiarizer", answers) {
  const OfflineSortformerDiarizer diarizer;
  answers.text("logger.subsystem", diarizer.logger().subsystem());
  answers.text("logger.category", diarizer.logger().category());
  // A newly built diarizer holds no bundle until one of the initialize calls installs it.
  answers.state("_models", diarizer.isAvailable() ? korvello::testing::StartingState::present
                                                  : korvello::testing::StartingState::absent);
}

}  // namespace
}  // namespace sondrel
