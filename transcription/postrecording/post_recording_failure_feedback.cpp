/*
 * Picks the feedback stage and cause by switching on the reason's case; only an engine reason also
 * needs its payload, since the error inside decides whether an issue is recorded.
 */
#include "transcription/postrecording/post_recording_failure_feedback.h"

#include <variant>

#include "domain/transcription/full_audio_transcription_engine_error.h"

namespace korvello {

std::optional<FeedbackIssue> postRecordingFeedbackIssue(const PostRecordingFailureReason& reason) {
  using C = PostRecordingFailureReason::Case;
  switch (reason.reasonCase()) {
    case C::engine: {
      // Relies on the reason coming from `engine(...)`: with another payload `std::get` throws.
      const auto& error = std::get<FullAudioTranscriptionEngineError>(reason.payload());
      if (error.errorCase() != FullAudioTranscriptionEngineError::Case::processingFailed) return std::nullopt;
      return FeedbackIssue{FeedbackStage::postRecordingRecognize, FeedbackCause::recognitionFailed};
    }
    case C::recognizing: return FeedbackIssue{FeedbackStage::postRecordingRecognize, FeedbackCause::recognitionFailed};
    case C::statusSave: return FeedbackIssue{FeedbackStage::postRecordingSave, FeedbackCause::storageFailed};
    case C::saving: return FeedbackIssue{FeedbackStage::postRecordingSave, FeedbackCause::publicationFailed};
    case C::preparing:
    case C::failed: return FeedbackIssue{FeedbackStage::postRecordingPrepare, FeedbackCause::unexpected};
    // A case added to the enum lands here without notice and gives no issue, as `diskFull` does
    // now.
    default: return std::nullopt;
  }
}

}  // namespace korvello
