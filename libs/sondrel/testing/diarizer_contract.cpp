/*
 * Runs one set of behaviour tests against whatever diarizer a contract value describes. Each test
 * gets two fresh instances from the contract's factory, one left without models and one
 * initialized, plus a speech sample. The tests then drive them through the Diarizer interface
 * alone: missing models, reset, repeated finalization, enrolment and cleanup.
 */
#include "libs/sondrel/testing/diarizer_contract.h"

#include "core/error.h"

namespace sondrel::testing {
namespace {

// Whether the call fails with the conformer's error for missing models.
template <class Call>
::testing::AssertionResult failsForMissingModels(const DiarizerContract& contract, Call call) {
  // Only korvello::Error is caught; another exception type leaves the helper and fails the test by
  // itself. The domain and the code must both match, so a different failure of the same conformer
  // does not pass.
  try {
    call();
  } catch (const korvello::Error& error) {
    if (error.domain() == contract.missingModelsDomain && error.code() == contract.missingModelsCode) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "failed with " << error.domain() << " " << error.code();
  }
  return ::testing::AssertionFailure() << "did not fail";
}

}  // namespace

// The header's inline constant calls this, which makes the linker take this object file from the
// static library, and with it the registration of the tests below.
int diarizerContractAnchor() { return 1; }

// Test programs that link this library for other helpers run no conformer.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(DiarizerContractTest);

// GoogleTest builds a new fixture for each test, so state left by one test never reaches the next.
// The first instance is deliberately not initialized.
void DiarizerContractTest::SetUp() {
  made_ = GetParam().make();
  ready_ = GetParam().make();
  GetParam().initialize(*ready_);
  sample_ = GetParam().enrolmentSample();
}

TEST_P(DiarizerContractTest, WithoutModelsNothingRuns) {
  const DiarizerContract& contract = GetParam();
  Diarizer& diarizer = *made_;
  EXPECT_FALSE(diarizer.isAvailable());
  EXPECT_TRUE(failsForMissingModels(contract, [&] { (void)diarizer.process(); }));
  EXPECT_TRUE(failsForMissingModels(contract, [&] { (void)diarizer.finalizeSession(); }));
  EXPECT_TRUE(failsForMissingModels(
      contract, [&] { (void)diarizer.processComplete(sample_, std::nullopt, std::nullopt, true, {}); }));
  EXPECT_TRUE(failsForMissingModels(
      contract, [&] { (void)diarizer.enrollSpeaker(sample_, std::nullopt, "Ada", false); }));
}

TEST_P(DiarizerContractTest, ProcessAfterResetReturnsNothing) {
  ready_->reset();
  EXPECT_FALSE(ready_->process());
}

TEST_P(DiarizerContractTest, SecondFinalizationReturnsNothingAndChangesNothing) {
  Diarizer& diarizer = *ready_;
  (void)diarizer.process(sample_, std::nullopt);
  (void)diarizer.finalizeSession();
  // Taken after the first finalization, so the comparison below shows what the second call alone
  // does.
  const auto timeline = diarizer.timeline();
  const std::int64_t frames = diarizer.numFramesProcessed();
  const DiarizerTimeline::Snapshot before = timeline->takeSnapshot();
  EXPECT_FALSE(diarizer.finalizeSession());
  const DiarizerTimeline::Snapshot after = timeline->takeSnapshot();
  EXPECT_EQ(diarizer.numFramesProcessed(), frames);
  EXPECT_EQ(after.numFinalizedFrames, before.numFinalizedFrames);
  EXPECT_EQ(after.finalizedPredictions, before.finalizedPredictions);
  // Equal sizes, together with finding each earlier slot below, mean that the same slots are
  // present and none was added.
  ASSERT_EQ(after.speakers.size(), before.speakers.size());
  for (const auto& [slot, speaker] : before.speakers) {
    EXPECT_EQ(after.speakers.at(slot).finalizedSegments, speaker.finalizedSegments);
  }
}

TEST_P(DiarizerContractTest, WholeRecordingAfterEnrolmentKeepsTheName) {
  Diarizer& diarizer = *ready_;
  const auto enrolled = diarizer.enrollSpeaker(sample_, std::nullopt, "Ada", false);
  ASSERT_TRUE(enrolled);
  EXPECT_EQ(enrolled->name(), "Ada");
  // The enrolment speech must leave no segments behind, or it would appear in the recording's
  // timeline.
  EXPECT_FALSE(diarizer.timeline()->hasSegments());
  const auto timeline = diarizer.processComplete(sample_, std::nullopt, std::nullopt, true, {});
  const auto speakers = timeline->speakers();
  // Speakers are keyed by index, so the enrolled one is looked up by the index that enrolment gave
  // it.
  const auto named = speakers.find(enrolled->index());
  ASSERT_NE(named, speakers.end());
  EXPECT_EQ(named->second->name(), "Ada");
  EXPECT_TRUE(named->second->hasSegments());
}

TEST_P(DiarizerContractTest, ResetAndCleanup) {
  Diarizer& diarizer = *ready_;
  EXPECT_TRUE(diarizer.isAvailable());
  (void)diarizer.process(sample_, std::nullopt);
  EXPECT_GT(diarizer.numFramesProcessed(), 0);
  diarizer.reset();
  // Reset drops the progress but keeps the models, whereas cleanup below drops both.
  EXPECT_TRUE(diarizer.isAvailable());
  EXPECT_EQ(diarizer.numFramesProcessed(), 0);
  (void)diarizer.process(sample_, std::nullopt);
  // Audio was processed again first, because after the reset the frame count was already 0 and the
  // check below would prove nothing.
  diarizer.cleanup();
  EXPECT_FALSE(diarizer.isAvailable());
  EXPECT_EQ(diarizer.numFramesProcessed(), 0);
}

}  // namespace sondrel::testing
