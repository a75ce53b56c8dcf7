/*
 * Checks the mapping from failure reasons to feedback issues with one table of expected results,
 * walked by a single loop. The reasons are built directly, so `fromError` plays no part in the
 * outcome.
 */
#include "transcription/postrecording/post_recording_failure_feedback.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "domain/transcription/full_audio_transcription_engine_error.h"

namespace korvello {
namespace {

TEST(PostRecordingFailureFeedbackTest, EachReasonGivesItsIssueOrNone) {
  using R = PostRecordingFailureReason;
  using E = FullAudioTranscriptionEngineError;
  // The two engine rows differ only in the error they carry, which pins the look into the payload:
  // failed processing gives an issue, an unavailable resource none. A new enum case stays
  // unchecked until it gets a row here.
  const std::vector<std::pair<R, std::optional<FeedbackIssue>>> cases = {
      {R::engine(E::processingFailed("e", E::Component::runtime)),
       FeedbackIssue{FeedbackStage::postRecordingRecognize, FeedbackCause::recognitionFailed}},
      {R::engine(E::resourceUnavailable("e", E::Component::runtime, {})), std::nullopt},
      {R(R::Case::recognizing), FeedbackIssue{FeedbackStage::postRecordingRecognize, FeedbackCause::recognitionFailed}},
      {R(R::Case::statusSave), FeedbackIssue{FeedbackStage::postRecordingSave, FeedbackCause::storageFailed}},
      {R(R::Case::saving), FeedbackIssue{FeedbackStage::postRecordingSave, FeedbackCause::publicationFailed}},
      {R(R::Case::preparing), FeedbackIssue{FeedbackStage::postRecordingPrepare, FeedbackCause::unexpected}},
      {R(R::Case::failed), FeedbackIssue{FeedbackStage::postRecordingPrepare, FeedbackCause::unexpected}},
      {R(R::Case::cancelledByUser), std::nullopt},
      {R(R::Case::recognitionInterrupted), std::nullopt},  // nothing failed that a report could explain
      {R(R::Case::invalidFilePath), std::nullopt},
      {R(R::Case::diskFull), std::nullopt},  // its text says what to do
      {R(R::Case::temporaryAudioCleanupWarning), std::nullopt},
  };
  for (const auto& [reason, issue] : cases) {
    // The number printed on a mismatch is the enum value, so 12 means `recognizing`; both engine
    // rows print 1.
    EXPECT_EQ(postRecordingFeedbackIssue(reason), issue) << static_cast<int>(reason.reasonCase());
  }
}

}  // namespace
}  // namespace korvello
