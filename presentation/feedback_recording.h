// `FeedbackRecording`: where the main window records the issues a user saw
// (a folder error, a failed deletion), for feedback reports to carry. The
// composition root fills it with the application's feedback diagnostics.
//
// Main actor only. Ownership rule: the window holds a reference; the
// implementation outlives it.
#pragma once

#include <optional>

#include "feedback/feedback_issue.h"

namespace korvello {

class FeedbackRecording {
public:
  virtual ~FeedbackRecording() = default;
  // Records nothing.
  static FeedbackRecording& none();
  // Called with the issue on screen after it changed; absent when none is.
  virtual void record(const std::optional<FeedbackIssue>& issue) = 0;
};

inline FeedbackRecording& FeedbackRecording::none() {
  class NoFeedbackRecording final : public FeedbackRecording {
  public:
    void record(const std::optional<FeedbackIssue>&) override {}
  };
  static NoFeedbackRecording recording;
  return recording;
}

}  // namespace korvello
