/*
 * Carries a feedback form from editing through preparing and sending to sent or failed, handing
 * file and network work to the injected steps. Its private setters tell observers only when a
 * value really changes. The edits that go through `draftsDidChange` drop the prepared submission
 * along with the old phase and issues, while a failed send keeps it for an identical retry. Both
 * coroutines enter a busy phase before their first suspension, and this keeps the drafts stable
 * while they wait. A wait imposed by the service is held twice: as a date that `canSubmit`
 * compares, and as a timer that clears that date.
 */
#include "feedback/feedback_form_model.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/sleep.h"
#include "domain/settings/app_settings.h"
#include "feedback/feedback_client.h"
#include "feedback/feedback_diagnostics.h"

namespace korvello {
namespace {

// Rethrows the stored exception to recover its type. An error other than `FeedbackValidationError`
// counts as an unavailable attachment, so a failed step still leaves an issue to show.
FeedbackValidationIssue issueOfStepFailure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const FeedbackValidationError& failure) {
    return failure.issue();
  } catch (...) {
    return FeedbackValidationIssue::attachmentUnavailable;
  }
}

FeedbackFailure failureOfSend(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const FeedbackFailureError& failure) {
    return failure.failure();
  } catch (...) {
    return FeedbackFailure::generic();
  }
}

}  // namespace

// The constructor is private, so `std::make_shared` could not call it. Shared ownership is
// required because `send` and `addAttachments` call `shared_from_this`.
std::shared_ptr<FeedbackFormModel> FeedbackFormModel::make(AppSettings& settings, Functions functions) {
  return std::shared_ptr<FeedbackFormModel>(new FeedbackFormModel(settings, std::move(functions)));
}

FeedbackFormModel::FeedbackFormModel(AppSettings& settings, Functions functions)
    : settings_(settings), functions_(std::move(functions)), id_(Uuid::random()) {
  draftReplyEmail_ = settings_.feedbackReplyEmail().value_or("");
}

FeedbackFormModel::~FeedbackFormModel() {
  // The timer would find no model when it wakes; ending it now leaves no
  // sleep behind on a clock its owner may release.
  cancelRetryTimer();
}

void FeedbackFormModel::notify() { observers_.notify(); }

bool FeedbackFormModel::canSubmit() const {
  if (phase_.isBusy()) return false;
  // The end of the window is open: a wait until 12:00:30 already permits a send at exactly
  // 12:00:30.
  if (retryUntil_ && functions_.clock() < *retryUntil_) return false;
  return true;
}

void FeedbackFormModel::setPhase(FeedbackFormPhase phase) {
  if (phase_ == phase) return;
  phase_ = std::move(phase);
  notify();
}

void FeedbackFormModel::setDescriptionError(std::optional<FeedbackValidationIssue> issue) {
  if (descriptionError_ == issue) return;
  descriptionError_ = issue;
  notify();
}

void FeedbackFormModel::setEmailError(std::optional<FeedbackValidationIssue> issue) {
  if (emailError_ == issue) return;
  emailError_ = issue;
  notify();
}

void FeedbackFormModel::setAttachmentError(std::optional<FeedbackValidationIssue> issue) {
  if (attachmentError_ == issue) return;
  attachmentError_ = issue;
  notify();
}

void FeedbackFormModel::setAttachments(std::vector<FeedbackAttachment> attachments) {
  if (attachments_ == attachments) return;
  attachments_ = std::move(attachments);
  notify();
}

void FeedbackFormModel::setRetryUntil(std::optional<Date> date) {
  if (retryUntil_ == date) return;
  retryUntil_ = date;
  notify();
}

// Called after a draft was stored. The submission goes first, so an observer told of the new phase
// no longer finds one built from the old drafts.
void FeedbackFormModel::draftsDidChange() {
  preparedSubmission_.reset();
  setPhase({});
  setDescriptionError(std::nullopt);
  setEmailError(std::nullopt);
  setAttachmentError(std::nullopt);
}

void FeedbackFormModel::updateDescription(std::string text) {
  // Equal text must return here: going on would discard the prepared submission, and the next
  // retry would carry a new identifier.
  if (isBusy() || text == draftDescription_) return;
  draftDescription_ = std::move(text);
  notify();
  draftsDidChange();
}

void FeedbackFormModel::updateReplyEmail(std::string text) {
  if (isBusy() || text == draftReplyEmail_) return;
  draftReplyEmail_ = std::move(text);
  notify();
  draftsDidChange();
  // Other text is not stored here, so a half-typed address does not replace the remembered one.
  if (trimFeedbackWhitespace(draftReplyEmail_).empty()) settings_.setFeedbackReplyEmail("");
}

void FeedbackFormModel::setIncludesDiagnostics(bool includes) {
  if (isBusy() || includes == draftIncludesDiagnostics_) return;
  draftIncludesDiagnostics_ = includes;
  notify();
  draftsDidChange();
}

void FeedbackFormModel::removeAttachment(const Uuid& id) {
  if (isBusy()) return;
  // Edits a copy so `setAttachments` can compare it with the current list. An unknown id leaves
  // the list equal, yet still counts as an edit below.
  std::vector<FeedbackAttachment> kept = attachments_;
  std::erase_if(kept, [&id](const FeedbackAttachment& attachment) { return attachment.id == id; });
  setAttachments(std::move(kept));
  draftsDidChange();
}

// Hands over the draft without checking it; the settings decide whether it is kept.
void FeedbackFormModel::rememberReplyEmail() {
  if (isBusy()) return;
  settings_.setFeedbackReplyEmail(draftReplyEmail_);
}

Task<void> FeedbackFormModel::addAttachments(std::vector<std::string> paths) {
  // Without this reference the last outside owner could let go during an await, and the code after
  // it would use a destroyed model.
  auto self = shared_from_this();
  if (isBusy()) co_return;
  if (attachments_.size() + paths.size() > FeedbackLimits::kMaximumScreenshots) {
    setAttachmentError(FeedbackValidationIssue::tooManyAttachments);
    co_return;
  }
  // Being busy from here on keeps `attachments_` unchanged across the awaits, so the count checked
  // above still holds when the new files are appended.
  setPhase({FeedbackFormPhase::Kind::preparing, std::nullopt});
  std::vector<FeedbackAttachment> added;
  std::optional<FeedbackValidationIssue> failure;
  for (std::string& path : paths) {
    std::exception_ptr error;
    try {
      Task<FeedbackAttachment> inspecting = functions_.steps->inspect(std::move(path));
      added.push_back(co_await std::move(inspecting));
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      failure = issueOfStepFailure(error);
      break;
    }
  }
  // Old and new files count together. Two files of 5,242,880 bytes make 10,485,760 and pass; one
  // byte more is too large.
  if (!failure) {
    std::int64_t total = 0;
    for (const auto& attachment : attachments_) total += attachment.byteCount;
    for (const auto& attachment : added) total += attachment.byteCount;
    if (total > FeedbackLimits::kMaximumScreenshotsBytes) failure = FeedbackValidationIssue::attachmentsTooLarge;
  }
  // `draftsDidChange` is not called on this path: it would clear the issue, and the drafts are the
  // same, so an earlier prepared submission stays valid.
  if (failure) {
    setPhase({});
    setAttachmentError(*failure);
    co_return;
  }
  setPhase({});
  std::vector<FeedbackAttachment> all = attachments_;
  all.insert(all.end(), added.begin(), added.end());
  setAttachments(std::move(all));
  draftsDidChange();
}

Task<void> FeedbackFormModel::send() {
  auto self = shared_from_this();
  // `sent` needs its own test because `canSubmit` is true in that phase.
  if (isBusy() || phase_.kind == FeedbackFormPhase::Kind::sent || !canSubmit()) co_return;
  // Both checks run before the return, so two bad fields are reported together; a field that
  // passes loses its old issue.
  setDescriptionError(feedbackDescriptionIssue(draftDescription_));
  setEmailError(feedbackValidationIssue(draftReplyEmail_));
  if (descriptionError_ || emailError_) co_return;
  settings_.setFeedbackReplyEmail(draftReplyEmail_);
  setPhase({FeedbackFormPhase::Kind::preparing, std::nullopt});

  // A retry with unchanged drafts skips this block, and with it the file reads, the new identifier
  // and the new snapshot.
  if (!preparedSubmission_) {
    std::vector<FeedbackScreenshot> screenshots;
    std::exception_ptr loadError;
    try {
      Task<std::vector<FeedbackScreenshot>> loading = functions_.steps->load(attachments_);
      screenshots = co_await std::move(loading);
    } catch (...) {
      loadError = std::current_exception();
    }
    if (loadError) {
      setPhase({});
      setAttachmentError(issueOfStepFailure(loadError));
      co_return;
    }
    // Taken after the load, so unreadable files cost neither an identifier nor a snapshot.
    const Uuid submissionID = functions_.makeID();
    std::optional<FeedbackDiagnosticSnapshot> snapshot;
    if (draftIncludesDiagnostics_) snapshot = functions_.steps->diagnostics();
    auto built = FeedbackSubmission::make(submissionID, draftDescription_, draftReplyEmail_, screenshots, snapshot);
    if (!built) {
      setPhase({});
      setAttachmentError(built.error());
      co_return;
    }
    preparedSubmission_ = std::move(*built);
  }

  setPhase({FeedbackFormPhase::Kind::sending, std::nullopt});
  std::exception_ptr sendError;
  try {
    // Passes a copy, since the stored submission must survive a failure for the retry.
    Task<void> submitting = functions_.steps->submit(*preparedSubmission_);
    co_await std::move(submitting);
  } catch (...) {
    sendError = std::current_exception();
  }
  if (!sendError) {
    // The description and address stay. `draftsDidChange` would be wrong here, as it returns the
    // phase to editing.
    preparedSubmission_.reset();
    setAttachments({});
    setPhase({FeedbackFormPhase::Kind::sent, std::nullopt});
    co_return;
  }
  const FeedbackFailure failure = failureOfSend(sendError);
  setPhase(FeedbackFormPhase::failed(failure));
  // No value, or 0, opens no window. A value of 30 sets the date 30 seconds ahead and starts a
  // 30-second timer.
  if (failure.retryAfter && *failure.retryAfter >= 1) {
    setRetryUntil(functions_.clock() + std::chrono::seconds(*failure.retryAfter));
    startRetryTimer(*failure.retryAfter);
  }
}

bool FeedbackFormModel::reset() {
  if (isBusy()) return false;
  // `retryUntil_` is kept on purpose: resetting the form does not shorten the service's wait,
  // which `canSubmit` goes on enforcing by the wall clock.
  cancelRetryTimer();
  preparedSubmission_.reset();
  setAttachments({});
  updateDescription("");
  updateReplyEmail(settings_.feedbackReplyEmail().value_or(""));
  setIncludesDiagnostics(false);
  // The updates above return early when a draft already has its target value, so this call is what
  // surely clears the phase and issues.
  draftsDidChange();
  return true;
}

void FeedbackFormModel::cancelRetryTimer() {
  if (retryTimer_) retryTimer_->cancel();
  retryTimer_.reset();
}

void FeedbackFormModel::startRetryTimer(std::int64_t seconds) {
  cancelRetryTimer();
  MonotonicClock* clock = functions_.retryClock;
  // Without a clock nothing clears `retryUntil_`, but `canSubmit` still turns true once the wall
  // clock reaches it.
  if (clock == nullptr) return;
  retryTimer_ = spawn(TaskPriority::userInitiated, MainActor::executor(),
                      [weak = weak_from_this(), clock, seconds]() -> Task<void> {
                        try {
                          co_await sleepFor(*clock, std::chrono::seconds(seconds));
                          // A newer window may have replaced this one while it woke.
                          checkCancellation();
                        } catch (const CancellationError&) {
                          // A cancelled timer must leave the date alone, as it may belong to a
                          // newer window or one kept by `reset`.
                          co_return;
                        }
                        if (auto model = weak.lock()) model->setRetryUntil(std::nullopt);
                      });
}

namespace {

class ClientFeedbackFormSteps final : public FeedbackFormSteps {
public:
  ClientFeedbackFormSteps(FeedbackClient client, std::shared_ptr<FeedbackDiagnostics> diagnostics)
      : client_(std::move(client)), diagnostics_(std::move(diagnostics)) {}
  Task<void> submit(FeedbackSubmission submission) override { return client_.send(std::move(submission)); }
  Task<FeedbackAttachment> inspect(std::string path) override { return inspectFeedbackAttachment(std::move(path)); }
  Task<std::vector<FeedbackScreenshot>> load(std::vector<FeedbackAttachment> attachments) override {
    return loadFeedbackScreenshots(std::move(attachments));
  }
  FeedbackDiagnosticSnapshot diagnostics() override { return diagnostics_->snapshot(); }

private:
  FeedbackClient client_;
  std::shared_ptr<FeedbackDiagnostics> diagnostics_;
};

}  // namespace

FeedbackFormModel::Functions productionFeedbackFormFunctions(const FeedbackClient& client,
                                                             std::shared_ptr<FeedbackDiagnostics> diagnostics) {
  // Counts on while the machine sleeps, so a wait the service asked for ends
  // on time after a wake; lives for the process, as the timers on it may.
  static SystemContinuousClock retryClock;
  FeedbackFormModel::Functions functions;
  // Each call makes its own steps; forms built from copies of one result share them.
  functions.steps = std::make_shared<ClientFeedbackFormSteps>(client, std::move(diagnostics));
  functions.clock = [] { return std::chrono::system_clock::now(); };
  functions.makeID = [] { return Uuid::random(); };
  functions.retryClock = &retryClock;
  return functions;
}

}  // namespace korvello
