/*
 * Supplies the recorder that ignores every issue, so a service can call record without first
 * testing for a missing recorder.
 */
#include "feedback/feedback_issue_recording.h"

namespace korvello {

namespace {

class NoFeedbackIssueRecording final : public FeedbackIssueRecording {
public:
  void record(const FeedbackIssue&) override {}
};

}  // namespace

std::shared_ptr<FeedbackIssueRecording> FeedbackIssueRecording::none() {
  // Created once, on first use; all callers share this stateless object.
  static const std::shared_ptr<FeedbackIssueRecording> none = std::make_shared<NoFeedbackIssueRecording>();
  return none;
}

}  // namespace korvello
