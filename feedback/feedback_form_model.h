// `FeedbackFormModel`: the state behind the feedback sheet: the drafts (a
// description, a reply address, whether diagnostics go along, up to five
// screenshot files), the phase of the current attempt, one issue per group
// of input, and the wait the service may impose after a failure. It checks
// the description and the address when the user sends, prepares one
// `FeedbackSubmission` per set of drafts and keeps it after a failure, so a
// retry sends exactly the same identifier and body again. The reply address
// is remembered in the settings from one form to the next.
//
//   auto form = FeedbackFormModel::make(settings, productionFeedbackFormFunctions(client, diagnostics));
//   form->updateDescription("The recording stopped");
//   co_await form->send();   // ends in `sent` or `failed`; never throws
//
// While the phase is `preparing` or `sending` (busy) every operation is
// ignored; the phase is the only exclusion. The model holds no text of its
// own: the sheet words its phases, issues and failures.
//
// Main actor only: every member, every observer call; the steps and the
// injected functions are called there and resume there. Ownership rule: made by
// `make` and shared; `send` and `addAttachments` keep it alive until they
// end; the retry timer holds it weakly. The settings and the timer's clock
// must outlive it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/monotonic_clock.h"
#include "core/concurrency/task.h"
#include "core/concurrency/task_handle.h"
#include "core/date.h"
#include "core/observer_list.h"
#include "core/uuid.h"
#include "feedback/feedback_attachment.h"
#include "feedback/feedback_failure.h"
#include "feedback/feedback_form_steps.h"
#include "feedback/feedback_submission.h"

namespace korvello {

class AppSettings;
class FeedbackDiagnostics;
struct FeedbackClient;

struct FeedbackFormPhase {
  enum class Kind { editing, preparing, sending, sent, failed };
  Kind kind = Kind::editing;
  // Present exactly in `failed`.
  std::optional<FeedbackFailure> failure;

  static FeedbackFormPhase failed(FeedbackFailure failure) { return {Kind::failed, failure}; }
  bool isBusy() const { return kind == Kind::preparing || kind == Kind::sending; }
  friend bool operator==(const FeedbackFormPhase&, const FeedbackFormPhase&) = default;
};

class FeedbackFormModel final : public std::enable_shared_from_this<FeedbackFormModel> {
public:
  // The steps are required. The clocks and the id source stay functions:
  // each is one call, and the application's tests put their own clocks in.
  struct Functions {
    std::shared_ptr<FeedbackFormSteps> steps;
    // The wall clock that `retryUntil` is measured on.
    std::function<Date()> clock;
    std::function<Uuid()> makeID;
    // The clock the retry timer sleeps on; must outlive every form.
    MonotonicClock* retryClock = nullptr;
  };

  static std::shared_ptr<FeedbackFormModel> make(AppSettings& settings, Functions functions);
  ~FeedbackFormModel();
  FeedbackFormModel(const FeedbackFormModel&) = delete;
  FeedbackFormModel& operator=(const FeedbackFormModel&) = delete;

  // ---- Observed values: observers are told after each change. ----------
  [[nodiscard]] ObserverRegistration addObserver(std::function<void()> observer) {
    return observers_.add(std::move(observer));
  }

  const Uuid& id() const { return id_; }
  const std::string& draftDescription() const { return draftDescription_; }
  const std::string& draftReplyEmail() const { return draftReplyEmail_; }
  bool draftIncludesDiagnostics() const { return draftIncludesDiagnostics_; }
  const std::vector<FeedbackAttachment>& attachments() const { return attachments_; }
  const FeedbackFormPhase& phase() const { return phase_; }
  const std::optional<FeedbackValidationIssue>& descriptionError() const { return descriptionError_; }
  const std::optional<FeedbackValidationIssue>& emailError() const { return emailError_; }
  const std::optional<FeedbackValidationIssue>& attachmentError() const { return attachmentError_; }
  const std::optional<Date>& retryUntil() const { return retryUntil_; }
  // False while busy, and while the clock is before `retryUntil`.
  bool canSubmit() const;
  bool isBusy() const { return phase_.isBusy(); }
  // The submission a retry sends; not observed.
  const std::optional<FeedbackSubmission>& preparedSubmission() const { return preparedSubmission_; }

  // ---- Operations: each ignored while busy. ----------------------------
  void updateDescription(std::string text);
  // An address that is empty after trimming also forgets the remembered one.
  void updateReplyEmail(std::string text);
  void setIncludesDiagnostics(bool includes);
  // Inspects the files one by one and appends them all, or none.
  Task<void> addAttachments(std::vector<std::string> paths);
  void removeAttachment(const Uuid& id);
  void rememberReplyEmail();
  // Also ignored in `sent` and while `canSubmit()` is false.
  Task<void> send();
  // Back to the drafts of a new form (the address from the settings); the
  // retry window stays. False, changing nothing, while busy.
  bool reset();

private:
  FeedbackFormModel(AppSettings& settings, Functions functions);

  void draftsDidChange();
  void setPhase(FeedbackFormPhase phase);
  void setDescriptionError(std::optional<FeedbackValidationIssue> issue);
  void setEmailError(std::optional<FeedbackValidationIssue> issue);
  void setAttachmentError(std::optional<FeedbackValidationIssue> issue);
  void setAttachments(std::vector<FeedbackAttachment> attachments);
  void setRetryUntil(std::optional<Date> date);
  void startRetryTimer(std::int64_t seconds);
  void cancelRetryTimer();
  void notify();

  AppSettings& settings_;
  Functions functions_;
  Uuid id_;
  std::string draftDescription_;
  std::string draftReplyEmail_;
  bool draftIncludesDiagnostics_ = false;
  std::vector<FeedbackAttachment> attachments_;
  FeedbackFormPhase phase_;
  std::optional<FeedbackValidationIssue> descriptionError_;
  std::optional<FeedbackValidationIssue> emailError_;
  std::optional<FeedbackValidationIssue> attachmentError_;
  std::optional<Date> retryUntil_;
  std::optional<FeedbackSubmission> preparedSubmission_;
  std::optional<TaskHandle<void>> retryTimer_;
  ObserverList<> observers_;
};

// The functions of the application's forms: sends through `client`,
// inspects and loads in detached tasks off the main actor, takes snapshots
// of `diagnostics`, new random identifiers, the system's wall clock and the
// continuous clock (which counts while the machine sleeps) for the retry
// timer. Tests may put their own clocks in the result.
FeedbackFormModel::Functions productionFeedbackFormFunctions(const FeedbackClient& client,
                                                             std::shared_ptr<FeedbackDiagnostics> diagnostics);

}  // namespace korvello
