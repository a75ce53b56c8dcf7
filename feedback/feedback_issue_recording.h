// `FeedbackIssueRecording`: where a service notes a feedback issue for the
// diagnostics a feedback report may carry. `FeedbackDiagnostics` is the one
// real implementation; `none()` stands in where a build keeps no diagnostics.
//
// Main actor only; `record` never throws. Ownership rule: callers share it.
#pragma once

#include <memory>

#include "feedback/feedback_issue.h"

namespace korvello {

class FeedbackIssueRecording {
public:
  virtual ~FeedbackIssueRecording() = default;

  // Records nothing.
  static std::shared_ptr<FeedbackIssueRecording> none();

  virtual void record(const FeedbackIssue& issue) = 0;

protected:
  FeedbackIssueRecording() = default;
  FeedbackIssueRecording(const FeedbackIssueRecording&) = default;
  FeedbackIssueRecording& operator=(const FeedbackIssueRecording&) = default;
};

}  // namespace korvello
