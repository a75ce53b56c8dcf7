// `FeedbackFormSteps`: the work a feedback form hands off: sending a
// submission, inspecting a chosen file, reading files as screenshots, and
// the diagnostics snapshot a submission may carry.
//
// Called on the main actor; each task resumes there. Ownership rule: the
// forms share the steps.
#pragma once

#include <string>
#include <vector>

#include "core/concurrency/task.h"
#include "feedback/feedback_attachment.h"
#include "feedback/feedback_diagnostics.h"
#include "feedback/feedback_submission.h"

namespace korvello {

class FeedbackFormSteps {
public:
  virtual ~FeedbackFormSteps() = default;

  // Sends one submission; may throw (a `FeedbackFailureError` says why).
  virtual Task<void> submit(FeedbackSubmission submission) = 0;
  // Inspects one chosen file; may throw (`FeedbackValidationError`).
  virtual Task<FeedbackAttachment> inspect(std::string path) = 0;
  // Reads the files as screenshots, in order; may throw.
  virtual Task<std::vector<FeedbackScreenshot>> load(std::vector<FeedbackAttachment> attachments) = 0;
  virtual FeedbackDiagnosticSnapshot diagnostics() = 0;

protected:
  FeedbackFormSteps() = default;
  FeedbackFormSteps(const FeedbackFormSteps&) = default;
  FeedbackFormSteps& operator=(const FeedbackFormSteps&) = default;
};

}  // namespace korvello
