// `PostRecordingProblemReporting`: where the job queue reports what went
// wrong: the feedback issue of a record's new failure reason, and the
// diagnostic of a failed job step.
//
// `recordFeedbackIssue` runs on the main actor; `reportDiagnostic` may run
// on any executor and must not block. Neither throws. Ownership rule: the
// queue and its jobs' diagnostic attempts share it.
#pragma once

#include "domain/transcription/post_recording_failure_diagnostic.h"
#include "feedback/feedback_issue.h"

namespace korvello {

class PostRecordingProblemReporting {
public:
  virtual ~PostRecordingProblemReporting() = default;

  virtual void recordFeedbackIssue(const FeedbackIssue& issue) = 0;
  virtual void reportDiagnostic(const PostRecordingFailureDiagnostic& diagnostic) = 0;

protected:
  PostRecordingProblemReporting() = default;
  PostRecordingProblemReporting(const PostRecordingProblemReporting&) = default;
  PostRecordingProblemReporting& operator=(const PostRecordingProblemReporting&) = default;
};

}  // namespace korvello
