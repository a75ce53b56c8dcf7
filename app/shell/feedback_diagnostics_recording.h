// `FeedbackDiagnosticsRecording`: the window's `FeedbackRecording`, filled
// with the application's `FeedbackDiagnostics`.
//
// Main actor only. Ownership rule: the diagnostics must outlive the adapter.
#pragma once

#include <optional>

#include "feedback/feedback_diagnostics.h"
#include "presentation/feedback_recording.h"

namespace korvello {

class FeedbackDiagnosticsRecording final : public FeedbackRecording {
public:
  explicit FeedbackDiagnosticsRecording(FeedbackDiagnostics& diagnostics) : diagnostics_(diagnostics) {}

  void record(const std::optional<FeedbackIssue>& issue) override { diagnostics_.record(issue); }

private:
  FeedbackDiagnostics& diagnostics_;
};

}  // namespace korvello
