/*
 * Plays the form's steps from scripts that a test fills in. Each asynchronous step records its
 * call first, then waits if holdSteps is set, and reads its script only afterwards, so a test can
 * still change the outcome while the step is held.
 */
#include "feedback/testing/fake_feedback_form_steps.h"

#include <chrono>

#include "core/base64.h"
#include "core/concurrency/sleep.h"
#include "core/file_system.h"

namespace korvello::testing {

FeedbackFormModel::Functions FakeFeedbackFormSteps::functions() {
  FeedbackFormModel::Functions functions;
  // Not owned: the steps outlive every form made here.
  functions.steps = std::shared_ptr<FeedbackFormSteps>(std::shared_ptr<void>(), this);
  // Reads now at each call, so a test moves the form's time by assigning to it.
  functions.clock = [this] { return now; };
  // Keeps every identifier handed out, letting a test match it with a submission.
  functions.makeID = [this] {
    ids.push_back(Uuid::random());
    return ids.back();
  };
  functions.retryClock = &retryClock;
  return functions;
}

FeedbackDiagnosticSnapshot FakeFeedbackFormSteps::diagnostics() {
  ++snapshots;
  FeedbackDiagnosticSnapshot snapshot;
  snapshot.generatedAt = "2026-03-04T05:06:07Z";
  return snapshot;
}

std::exception_ptr FakeFeedbackFormSteps::failure(FeedbackFailure failure) {
  return std::make_exception_ptr(FeedbackFailureError(failure));
}

Task<void> FakeFeedbackFormSteps::submit(FeedbackSubmission submission) {
  submitted.push_back(submission);
  if (holdSteps) co_await sleepFor(held, std::chrono::seconds(1));
  std::exception_ptr outcome;
  if (!sendOutcomes.empty()) {
    // Taken before the pop destroys the entry; each send uses up one outcome, null ones included.
    outcome = sendOutcomes.front();
    sendOutcomes.pop_front();
  }
  if (outcome) std::rethrow_exception(outcome);
}

Task<FeedbackAttachment> FakeFeedbackFormSteps::inspect(std::string path) {
  inspected.push_back(path);
  if (holdSteps) co_await sleepFor(held, std::chrono::seconds(1));
  if (auto issue = inspectIssues.find(path); issue != inspectIssues.end()) throw FeedbackValidationError(issue->second);
  const std::int64_t size = sizes.contains(path) ? sizes.at(path) : 100;
  // Built from the path text and the scripts alone; no file is read.
  co_return FeedbackAttachment{Uuid::random(), path, lastPathComponent(path), size, Date(), 1};
}

Task<std::vector<FeedbackScreenshot>> FakeFeedbackFormSteps::load(std::vector<FeedbackAttachment> attachments) {
  ++loads;
  if (holdSteps) co_await sleepFor(held, std::chrono::seconds(1));
  if (loadIssue) throw FeedbackValidationError(*loadIssue);
  co_return std::vector<FeedbackScreenshot>(attachments.size(),
                                            {"image/png", base64Encode(std::string("\x89PNG\r\n\x1a\n", 8))});
}

}  // namespace korvello::testing
