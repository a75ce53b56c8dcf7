// The feedback issue a failed post-recording job records: the stage and cause
// of its failure reason, or none for a reason the user caused or that is no
// failure. Pure.
#pragma once

#include <optional>

#include "feedback/feedback_issue.h"
#include "transcription/postrecording/post_recording_failure_reason.h"

namespace korvello {

std::optional<FeedbackIssue> postRecordingFeedbackIssue(const PostRecordingFailureReason& reason);

}  // namespace korvello
