// Segmentation outputs that do not have the expected float32 layout: read
// through the checked reader or refused, never read out of bounds. Runs
// under the address sanitizer too.
#include <gtest/gtest.h>

#include "core/posix_file.h"
#include "libs/sondrel/diarization/online/segmentation_processor.h"
#include "libs/sondrel/runtime/diarizer_error.h"
#include "libs/sondrel/testing/offline_diarizer_test_models.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using testing::SegmentationOutputForm;

// Writes small models whose scores follow the input samples, so a test picks the winning class of
// a frame by where it puts the largest sample. The sample at frame * classes + class is that
// class's score.
class SegmentationOutputFormTest : public ::testing::Test {
protected:
  SegmentationOutputFormTest() : scratch_(korvello::PrivateScratchDirectory::create("sondrel-segmentation-forms")) {}

  std::shared_ptr<korvello::MLModel> model(std::int64_t frames, std::int64_t classes, SegmentationOutputForm form) {
    // The counter gives each model its own folder, so one test can load several without
    // overwriting an earlier one.
    const fs::path folder = fs::path(scratch_.path()) / ("m" + std::to_string(++count_) + ".mlmodelc");
    testing::writeTestModel(folder, testing::segmentationFollowingSamples(frames, classes, form));
    return korvello::MLModel::load(folder);
  }

  // The processingFailed text of one run, or "decoded".
  std::string failureOf(const korvello::MLModel& segmentation, const std::vector<float>& chunk) const {
    // The chunk size equals the sample count, so nothing is padded or cut. Exceptions of other
    // types are not caught and fail the test.
    try {
      (void)processor_.getSegments(chunk, segmentation, static_cast<std::int64_t>(chunk.size()));
    } catch (const DiarizerError& error) {
      EXPECT_EQ(error.errorCase(), DiarizerError::Case::processingFailed);
      return error.what();
    }
    return "decoded";
  }

  korvello::PrivateScratchDirectory scratch_;
  int count_ = 0;
  SegmentationProcessor processor_;
};

TEST_F(SegmentationOutputFormTest, HalfPrecisionScoresAreConverted) {
  const auto segmentation = model(2, 7, SegmentationOutputForm::float16);
  // Frame 0 peaks at class 5, speakers 0 and 2. Frame 1 starts at index 7, so indexes 9 and 10 tie
  // classes 2 and 3, and class 2 gives speaker 1. The values 0.5 and 0.25 are exact in half
  // precision.
  const std::vector<float> chunk = {0, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0.25f, 0.25f, 0, 0, 0};
  EXPECT_EQ(processor_.getSegments(chunk, *segmentation, 14).segments,
            (SpeakerActivity{{{1, 0, 1}, {0, 1, 0}}}));
}

TEST_F(SegmentationOutputFormTest, OtherTypesShapesAndClassesFail) {
  const std::vector<float> chunk(14, 0.0f);
  EXPECT_EQ(failureOf(*model(2, 7, SegmentationOutputForm::int32), chunk),
            "Processing failed: Model output segments has element type Int32, expected Float32 or Float16");
  // Two dimensions fail the shape check, before the reader looks at the element type.
  EXPECT_EQ(failureOf(*model(2, 7, SegmentationOutputForm::twoDimensional), chunk),
            "Processing failed: Unexpected segmentation output shape [2, 7]");

  // Nine classes decode while no frame's winner lies beyond the table.
  const auto nine = model(2, 9, SegmentationOutputForm::batched);
  std::vector<float> scores(18, 0.0f);
  // Class 4 wins frame 0 and class 6 wins frame 1, whose scores start at index 9.
  scores[4] = scores[9 + 6] = 1;
  EXPECT_EQ(processor_.getSegments(scores, *nine, 18).segments, (SpeakerActivity{{{1, 1, 0}, {0, 1, 1}}}));
  // 2 beats the 1 at class 6, so class 8 wins and has no row.
  scores[9 + 8] = 2;
  EXPECT_EQ(failureOf(*nine, scores), "Processing failed: Segmentation class 8 has no speaker entry");
}

}  // namespace
}  // namespace sondrel
