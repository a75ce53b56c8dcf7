// Test support: keeps every feedback issue recorded, in order.
#pragma once

#include <vector>

#include "feedback/feedback_issue_recording.h"

namespace korvello::testing {

class RecordedFeedbackIssues final : public FeedbackIssueRecording {
public:
  std::vector<FeedbackIssue> issues;

  void record(const FeedbackIssue& issue) override { issues.push_back(issue); }
};

}  // namespace korvello::testing
