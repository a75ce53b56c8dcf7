// `FeedbackIssue`: where a failure a user may report happened (`FeedbackStage`)
// and what kind it was (`FeedbackCause`). Raw values are the texts the
// feedback service receives. Plain values.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace korvello {

enum class FeedbackStage {
  recordingStart, recordingRuntime, recordingFinalize, import, postRecordingPrepare, postRecordingRecognize,
  postRecordingSave, summary, folder, deletion
};

enum class FeedbackCause {
  unexpected, storageFailed, recordingFailed, audioFinalizeFailed, importFailed, recognitionFailed,
  publicationFailed, invalidResponse
};

std::string_view rawValue(FeedbackStage stage);
std::optional<FeedbackStage> feedbackStageFromRawValue(std::string_view text);
std::string_view rawValue(FeedbackCause cause);
std::optional<FeedbackCause> feedbackCauseFromRawValue(std::string_view text);

struct FeedbackIssue {
  FeedbackStage stage;
  FeedbackCause cause;

  friend bool operator==(const FeedbackIssue&, const FeedbackIssue&) = default;
};

}  // namespace korvello
