// Test support: the steps of a feedback form, scripted. Inspections answer
// from a table by path (100 bytes unless `sizes` says otherwise), loads give
// one small PNG per attachment, sends answer from `sendOutcomes` (an empty
// script, or a null entry, succeeds). With `holdSteps` each step first
// sleeps a second on `held`, so a test sees the form busy until it advances
// that clock. Every call is recorded.
//
// Main actor only, as the form. Ownership rule: the steps must outlive every
// form made with `functions()`.
#pragma once

#include <deque>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "feedback/feedback_form_model.h"

namespace korvello::testing {

class FakeFeedbackFormSteps final : public FeedbackFormSteps {
public:
  FeedbackFormModel::Functions functions();

  Task<void> submit(FeedbackSubmission submission) override;
  Task<FeedbackAttachment> inspect(std::string path) override;
  Task<std::vector<FeedbackScreenshot>> load(std::vector<FeedbackAttachment> attachments) override;
  FeedbackDiagnosticSnapshot diagnostics() override;

  static std::exception_ptr failure(FeedbackFailure failure);

  // Scripts.
  std::deque<std::exception_ptr> sendOutcomes;
  std::map<std::string, FeedbackValidationIssue> inspectIssues;
  std::map<std::string, std::int64_t> sizes;
  std::optional<FeedbackValidationIssue> loadIssue;
  bool holdSteps = false;
  ManualClock held;
  // The form's clocks: the wall clock reads `now`; the retry timer sleeps on `retryClock`.
  Date now = Date(std::chrono::seconds(1'800'000'000));
  ManualClock retryClock;

  // Records.
  std::vector<FeedbackSubmission> submitted;
  std::vector<std::string> inspected;
  int loads = 0;
  int snapshots = 0;
  std::vector<Uuid> ids;
};

}  // namespace korvello::testing
