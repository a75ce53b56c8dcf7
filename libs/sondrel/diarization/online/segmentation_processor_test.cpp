/*
 * Checks the audio and embedding validation rules, then the decoding of segmentation scores. The
 * validation tests run tables of inputs and expected results. The processor tests share a fixture
 * that writes models to a scratch folder; most of these models return the samples as scores, so
 * each chunk spells out its expected classes. The last block checks the values a new processor
 * starts with.
 */
#include "libs/sondrel/diarization/online/segmentation_processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/posix_file.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/diarization/online/audio_validation.h"
#include "libs/sondrel/runtime/diarizer_error.h"
#include "libs/sondrel/testing/offline_diarizer_test_models.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using FrameActivity = std::vector<std::vector<float>>;

// Three frames of seven class scores: the model's scores are the samples.
constexpr std::int64_t kOnlineFrames = 3;
constexpr std::int64_t kOnlineClasses = 7;
// 21 samples, one for each frame and class.
constexpr std::int64_t kOnlineChunk = kOnlineFrames * kOnlineClasses;

TEST(AudioValidation, Audio) {
  struct AudioRow {
    const char* name;
    std::vector<float> samples;
    float duration;
    std::vector<std::string> issues;
  };
  // Durations follow from 16000 samples per second: 4 samples last 4 / 16000 = 0.00025 seconds.
  // The issues are compared in order, so their sequence is part of the expectation.
  const AudioRow rows[] = {
      {"one second", std::vector<float>(16000, 0.5f), 1.0f, {}},
      {"empty", {}, 0.0f, {"Audio too short (minimum 1 second)", "No audio data", "Audio too quiet or silent"}},
      // RMS exactly 0.01 in single precision is loud enough.
      {"four samples of 0.01", std::vector<float>(4, 0.01f), 0.00025f, {"Audio too short (minimum 1 second)"}},
      {"quiet", std::vector<float>(16000, 0.009f), 1.0f, {"Audio too quiet or silent"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const AudioValidationResult result = AudioValidation::validateAudio(row.samples);
    // A result is valid exactly when its list of issues is empty.
    EXPECT_EQ(result, (AudioValidationResult{row.issues.empty(), row.duration, row.issues}));
  }
  EXPECT_EQ(AudioValidation::calculateRMS(std::vector<float>(4, 0.01f)), 0.01f);
  // No samples give 0 instead of a division by zero.
  EXPECT_EQ(AudioValidation::calculateRMS({}), 0.0f);
  // (9 + 16) / 4 = 6.25, whose root is 2.5.
  EXPECT_EQ(AudioValidation::calculateRMS(std::vector<float>{3, -4, 0, 0}), 2.5f);
}

TEST(AudioValidation, Embedding) {
  const float nan = std::nanf("");
  const float inf = std::numeric_limits<float>::infinity();
  struct EmbeddingRow {
    std::vector<float> embedding;
    bool valid;
  };
  // The norm must lie above 0.1: {0.06, 0.08} sits at the limit and fails, {0.6, 0.8} has norm 1
  // and passes. One NaN or infinite element is enough to reject a vector, however large the rest.
  const EmbeddingRow rows[] = {
      {{0.1f}, false},  // norm exactly 0.1
      {{0.2f}, true},  {{}, false}, {{nan, 5}, false}, {{5, inf}, false}, {{0.06f, 0.08f}, false}, {{0.6f, 0.8f}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.embedding));
    EXPECT_EQ(AudioValidation::validateEmbedding(row.embedding), row.valid);
  }
}

// Holds one processor and a scratch folder per test; each call of model() writes and loads a
// separate model.
class SegmentationProcessorTest : public ::testing::Test {
protected:
  SegmentationProcessorTest() : scratch_(korvello::PrivateScratchDirectory::create("sondrel-online-segmentation")) {}

  std::shared_ptr<korvello::MLModel> model(const korvello::testing::OnnxModelSpec& spec) {
    // A fresh number per model keeps a second model from replacing the files of the first.
    const fs::path folder = fs::path(scratch_.path()) / ("m" + std::to_string(++count_) + ".mlmodelc");
    testing::writeTestModel(folder, spec);
    return korvello::MLModel::load(folder);
  }

  korvello::PrivateScratchDirectory scratch_;
  int count_ = 0;
  SegmentationProcessor processor_;
};

TEST_F(SegmentationProcessorTest, DecodesTheWinningClassOfEachFrame) {
  const auto segmentation = model(
      testing::segmentationFollowingSamples(kOnlineFrames, kOnlineClasses, testing::SegmentationOutputForm::batched));
  // Frame 0: class 0 wins; frame 1: classes 2 and 3 tie, the lower wins;
  // frame 2: class 4 (speakers 0 and 1).
  const std::vector<float> chunk = {5, 1, 0, 0, 0, 0, 0,  //
                                    0, 0, 3, 3, 0, 0, 0,  //
                                    0, 1, 1, 0, 2, 0, 0};
  const SegmentationResult result = processor_.getSegments(chunk, *segmentation, kOnlineChunk);
  // Stops the test here on failure, because the next line indexes the first batch.
  ASSERT_EQ(result.segments.size(), 1u);
  EXPECT_EQ(result.segments[0], (FrameActivity{{0, 0, 0}, {0, 1, 0}, {1, 1, 0}}));
  // The output provider must outlive the call: ownership has moved into the result, and its
  // "segments" value can still be read.
  ASSERT_TRUE(result.featureProvider);
  EXPECT_TRUE(result.featureProvider->featureValue("segments"));

  // Classes 1, 3, 5 and 6 each have their row.
  const std::vector<float> singles = {0, 1, 0, 0, 0, 0, 0,  //
                                      0, 0, 0, 1, 0, 0, 0,  //
                                      0, 0, 0, 0, 0, 1, 0};
  // Class 1 is speaker 0, class 3 is speaker 2 and class 5 is speakers 0 and 2.
  EXPECT_EQ(processor_.getSegments(singles, *segmentation, kOnlineChunk).segments[0],
            (FrameActivity{{1, 0, 0}, {0, 0, 1}, {1, 0, 1}}));
  std::vector<float> six(kOnlineChunk, 0.0f);
  // Indexes 6, 13 and 20 are class 6 in frames 0, 1 and 2, the last row of the table: speakers 1
  // and 2.
  six[6] = six[13] = six[20] = 1;
  EXPECT_EQ(processor_.getSegments(six, *segmentation, kOnlineChunk).segments[0],
            (FrameActivity{{0, 1, 1}, {0, 1, 1}, {0, 1, 1}}));
}

TEST_F(SegmentationProcessorTest, ShortSlicesArePaddedAndLongOnesCut) {
  const auto segmentation = model(
      testing::segmentationFollowingSamples(kOnlineFrames, kOnlineClasses, testing::SegmentationOutputForm::batched));
  // Two frames only: the third is zeros, a tie that class 0 takes.
  const std::vector<float> shortChunk = {0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  // 14 of 21 samples are given. Index 1 is class 1 of frame 0, and index 9 is class 2 of frame 1,
  // since 9 - 7 = 2.
  EXPECT_EQ(processor_.getSegments(shortChunk, *segmentation, kOnlineChunk).segments[0],
            (FrameActivity{{1, 0, 0}, {0, 1, 0}, {0, 0, 0}}));
  // A fourth frame beyond the chunk is never read.
  std::vector<float> longChunk(4 * kOnlineClasses, 0.0f);
  // Class 3 wins the three frames inside the chunk.
  longChunk[3] = longChunk[7 + 3] = longChunk[14 + 3] = 1;
  // Class 4 would win a fourth frame with this score; the expected result has three frames, so
  // reading on would show.
  longChunk[21 + 4] = 9;
  const SegmentationResult result = processor_.getSegments(longChunk, *segmentation, kOnlineChunk);
  EXPECT_EQ(result.segments[0], (FrameActivity{{0, 0, 1}, {0, 0, 1}, {0, 0, 1}}));
}

TEST_F(SegmentationProcessorTest, MissingOutput) {
  // An identity model that runs without error but names its output "logits", so the lookup of
  // "segments" is what fails.
  korvello::testing::OnnxModelSpec renamed;
  renamed.inputs = {
      {"audio", korvello::testing::OnnxType::float32, {std::int64_t{1}, std::int64_t{1}, std::int64_t{kOnlineChunk}}}};
  renamed.outputs = {
      {"logits", korvello::testing::OnnxType::float32, {std::int64_t{1}, std::int64_t{1}, std::int64_t{kOnlineChunk}}}};
  renamed.nodes = {{"Identity", {"audio"}, {"logits"}, {}}};
  const auto segmentation = model(renamed);
  try {
    (void)processor_.getSegments(std::vector<float>(kOnlineChunk, 0.0f), *segmentation, kOnlineChunk);
    // Reached only when nothing was thrown; without it a successful decode would pass the test
    // unnoticed.
    ADD_FAILURE() << "decoded";
  } catch (const DiarizerError& error) {
    EXPECT_EQ(error.errorCase(), DiarizerError::Case::processingFailed);
    EXPECT_STREQ(error.what(), "Processing failed: Missing segments output from segmentation model");
  }
}

// Two processors are built to show that the default member initializer creates a new optimizer for
// each. Copying a processor, by contrast, copies the shared pointer, so the copy uses the same
// optimizer.
KORVELLO_STARTING_VALUE_PROBE("sondrel", "SegmentationProcessor", answers) {
  const SegmentationProcessor first;
  const SegmentationProcessor second;
  answers.text("logger.subsystem", first.logger.subsystem());
  answers.text("logger.category", first.logger.category());
  answers.object("memoryOptimizer",
                 first.memoryOptimizer && second.memoryOptimizer && first.memoryOptimizer != second.memoryOptimizer &&
                     first.memoryOptimizer->pooledBufferCount() == 0 &&
                     second.memoryOptimizer->pooledBufferCount() == 0,
                 "two processors, two optimizers with empty pools");
}

}  // namespace
}  // namespace sondrel
