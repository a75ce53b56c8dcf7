// A recording run's protocol: its start and the start's outcomes, the stop
// and the window's finish, the settlement of the session's completion, and
// the finalization that hands the recording over to the job queue. Every
// continuation checks that the run has not ended (and the finalization that
// its operation is still current), so a late result never touches a newer
// recording.
#include "recording/session/recording_run.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>
#include <utility>
#include <variant>

#include "audio/runtime/audio_recording_runtime_error.h"
#include "audio/runtime/recording_session_error.h"
#include "core/concurrency/main_actor.h"
#include "core/log.h"
#include "domain/transcription/post_recording_failure_diagnostic.h"
#include "platform/store/model_saving.h"
#include "recording/session/internal/recorded_audio_intake.h"
#include "recording/session/internal/recording_finalization_coordinator.h"
#include "recording/session/recording_input_control.h"
#include "recording/session/recording_registration.h"
#include "recording/session/internal/recording_session_controller.h"
#include "records/record.h"
#include "transcription/queue/post_recording_intake.h"

namespace korvello {
namespace {

const Logger& runLog() {
  static const Logger log("com.korvello.Recording", "RecordingRun");
  return log;
}

// The error's dynamic type, demangled where that works, so the log line names the kind of failure
// without its message. `__cxa_demangle` allocates with malloc, hence the `free` once the text is
// copied; freeing null does nothing.
std::string typeNameOf(const std::exception& error) {
  int status = 0;
  char* name = abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status);
  std::string text = status == 0 && name != nullptr ? name : typeid(error).name();
  std::free(name);
  return text;
}

}  // namespace

// Public for `make_shared`, but a run built directly does not yet observe the session's
// completions; `make` adds that.
RecordingRun::RecordingRun(std::shared_ptr<const Parts> parts, std::shared_ptr<Record> record, Uuid registration,
                           RecordingRuntimeToken runtimeToken)
    : parts_(std::move(parts)),
      record_(std::move(record)),
      registration_(registration),
      runtimeToken_(runtimeToken) {}

RecordingIndicatorIdentity RecordingRun::identity() const { return {record_->id(), runtimeToken_}; }

ObserverRegistration RecordingRun::observe(std::function<void()> onChange) {
  return observers_.add(std::move(onChange));
}

void RecordingRun::saveModel() const { parts_->saving->save(); }

void RecordingRun::endWith(End end) {
  // The first end wins: a start's outcome, a stop and a stored completion can all arrive here, and
  // the later ones change nothing.
  if (end_) return;
  end_ = end;
  // Dropped before the observers hear of the end, so an ended run follows no further completions.
  // A task already spawned by one is caught by the `end_` check in `settleCompletion`.
  completions_ = {};
  observers_.notify();
}

// ---- The start -----------------------------------------------------------------------

std::shared_ptr<RecordingRun> RecordingRun::make(std::shared_ptr<const Parts> parts, std::shared_ptr<Record> record,
                                                 Uuid registration, RecordingRuntimeToken runtimeToken) {
  auto run = std::make_shared<RecordingRun>(std::move(parts), std::move(record), registration, runtimeToken);
  // Not done in the constructor: `weak_from_this` is empty until a `shared_ptr` owns the run.
  run->observeCompletions();
  return run;
}

std::shared_ptr<RecordingRun> RecordingRun::reserve(std::shared_ptr<const Parts> parts, std::shared_ptr<Record> record) {
  // Registers before reserving, so a refusal here leaves the session unclaimed.
  const std::optional<Uuid> registration =
      parts->registration->beginRecording(record->id(), std::weak_ptr<RecordingTerminationStop>(parts->session));
  if (!registration) return nullptr;
  RecordingRuntimeToken runtimeToken;
  try {
    runtimeToken = parts->session->reserveStart(*record);
  } catch (...) {
    // Without this, a refused reservation would leave a recording registered that has no run to
    // end it.
    parts->registration->endRecording(*registration);
    throw;
  }
  return make(std::move(parts), std::move(record), *registration, runtimeToken);
}

void RecordingRun::observeCompletions() {
  // Weak, because the run holds the session through its parts: a strong capture in the session's
  // observation would tie the two together until the run ends.
  std::weak_ptr<RecordingRun> weak = weak_from_this();
  // The session's completion of this run, after the controller's write and
  // outside its notification.
  completions_ = parts_->session->observationRegistrar().observe(
      RecordingSessionController::kTerminalCompletionRevision, [weak] {
        (void)spawn(TaskPriority::userInitiated, MainActor::executor(), [weak]() -> Task<void> {
          // The revision tells only that some completion was stored. Whether it belongs to this
          // run is decided by record and token when it is taken.
          if (auto self = weak.lock()) (void)self->settleCompletion();
          co_return;
        });
      });
}

void RecordingRun::start() {
  (void)spawn(TaskPriority::medium, MainActor::executor(),
              [self = shared_from_this()]() { return runStart(self); });
}

// Static with the run as a parameter, so the coroutine's frame owns it and the start can finish
// after the window has let go.
Task<void> RecordingRun::runStart(std::shared_ptr<RecordingRun> self) {
  co_await hopTo(MainActor::executor());
  const Parts& parts = *self->parts_;
  const std::shared_ptr<Record> record = self->record_;
  // Read now, after scheduling: a termination that began since the
  // reservation is seen by the controller.
  const bool allowsStart = parts.registration->isActiveRecording(self->registration_);
  std::optional<RecordingStartOutcome> outcome;
  // A handler cannot `co_await`, so the failure is carried out of it and dealt with after the hop
  // back to the main actor.
  std::exception_ptr failure;
  try {
    std::shared_ptr<RecordingSessionController> session = parts.session;
    outcome = co_await session->start(record, self->runtimeToken_, allowsStart);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await hopTo(MainActor::executor());
  if (failure) {
    // If the window's close has already ended the run, this changes nothing, but the registration
    // is still released and the record still marked.
    self->endWith(End::startFailed);
    parts.registration->endRecording(self->registration_);
    // A cloud record keeps the status it has. For the others a failing save is only logged, since
    // nobody awaits this task.
    if (record->transcriptionMode() != RecordTranscriptionMode::cloud) {
      record->setPostRecordingStatus(PostRecordingStatus::failed);
      try {
        self->saveModel();
      } catch (const std::exception& error) {
        runLog().error("Failed to save recording start failure: {}", typeNameOf(error));
      }
    }
    runLog().error("Failed to start recording session: {}", localizedDescription(failure));
    co_return;
  }
  switch (*outcome) {
    case RecordingStartOutcome::started:
      // The window may have closed while the start was awaited. The finalization begun by that
      // stop then releases the registration, so nothing is left to do here.
      if (!self->end_) self->started();
      break;
    case RecordingStartOutcome::stoppedBeforeCapture:
      // The counterpart of `stop` returning early when `requestStop` answers true: the run ends
      // here, and as nothing was captured no finalization begins.
      self->endWith(End::stoppedBeforeCapture);
      parts.registration->endRecording(self->registration_);
      break;
    case RecordingStartOutcome::notAllowed:
      // The registration may already be gone in this case; ending it again is harmless because it
      // ends only while it is this token's.
      self->endWith(End::startNotAllowed);
      parts.registration->endRecording(self->registration_);
      break;
  }
}

void RecordingRun::started() {
  // Tells of a change, not of an end: `end_` is still empty, which is how an observer tells the
  // two apart. If an observer stops the run here, the settlement below finds it ended.
  observers_.notify();
  // A completion stored while the start ran was not this run's yet.
  (void)settleCompletion();
}

// ---- The stop ------------------------------------------------------------------------

void RecordingRun::stop(StopCause cause) {
  if (end_) return;
  // The holder may let go of the run while it is told of the end.
  std::shared_ptr<RecordingRun> self = shared_from_this();
  if (cause == StopCause::user) {
    RecordingSessionController& controller = *parts_->session;
    const std::optional<RecordingIndicatorSessionSnapshot> snapshot = controller.indicatorSessionSnapshot();
    // The identity holds the record and the session token, so a late stop cannot reach another run
    // that the indicator shows by now.
    if (!snapshot || snapshot->identity() != identity() ||
        snapshot->phase == RecordingIndicatorSessionSnapshot::Phase::stopping) {
      return;
    }
    // True: the start still under way takes the stop and ends the run itself.
    if (controller.requestStop(record_->id(), runtimeToken_)) return;
  }
  // The window's close comes straight here, whatever the indicator shows; a user's stop comes here
  // once the start has not taken it.
  finish();
}

// Reads what the session knows first, then ends the run, saves the duration and begins the
// finalization. That gets the stored result if there is one; otherwise `finalize` stops the
// session itself.
void RecordingRun::finish() {
  using Diagnostic = PostRecordingFailureDiagnostic;
  RecordingSessionController& controller = *parts_->session;
  const Uuid recordID = record_->id();
  // The start has already taken a stop and will end the run as `stoppedBeforeCapture`; going on
  // would finalize a recording that never captured.
  if (controller.hasAcceptedStopBeforeCapture(recordID, runtimeToken_)) return;
  // The session may have completed on its own before the reaction to it has run. Taking the
  // completion here passes its result to this finalization.
  const std::optional<RecordingSessionTerminalCompletion> completion =
      parts_->finalization->takeTerminalCompletion(controller, recordID, runtimeToken_);
  std::optional<double> duration = controller.finishDuration(recordID, runtimeToken_);
  // The session's own figure comes first, then the completion's, then zero: with none from the
  // session and 12.5 in the completion, the record gets 12.5.
  if (!duration && completion) duration = completion->result.duration;

  // Ends before the save and the finalization, so a completion reported from now on finds `end_`
  // set and does not begin a second finalization.
  endWith(End::stopped);
  record_->setDuration(duration.value_or(0));
  // A failed save is logged and goes no further, so the finalization below still begins.
  try {
    saveModel();
  } catch (const std::exception& error) {
    Diagnostic::log(Diagnostic::Step::saveRecordingDuration, Diagnostic::causeCode(error));
  }
  std::optional<RecordingSessionStopResult> stopResult;
  if (completion) stopResult = completion->result;
  // The operation holds the run strongly, because the window may have dropped it on hearing of the
  // end. The coordinator may refuse the operation, and then the session is not told of an accepted
  // stop.
  const bool accepted = parts_->finalization->beginOperation(
      recordID, [self = shared_from_this(), stopResult](RecordingFinalizationCoordinator::OperationToken token) {
        return self->finalize(token.recordID, token.id, stopResult);
      });
  // The indicator shows the stopping phase while the finalization runs.
  if (accepted) controller.acceptStop(recordID, runtimeToken_);
}

// Reached from the completion observation and from `started`. Whichever comes second finds the run
// ended or nothing to take, so a completion is applied once.
bool RecordingRun::settleCompletion() {
  using Diagnostic = PostRecordingFailureDiagnostic;
  if (end_) return false;
  // `endWith` notifies the holder, which may drop the last other reference while this method still
  // needs its members.
  std::shared_ptr<RecordingRun> self = shared_from_this();
  std::optional<RecordingSessionTerminalCompletion> completion =
      parts_->finalization->takeTerminalCompletion(*parts_->session, record_->id(), runtimeToken_);
  if (!completion) return false;
  endWith(End::completed);
  std::shared_ptr<RecordingRegistration> registration = parts_->registration;
  try {
    // `apply` gets the release of the registration and the save as callbacks. If it throws, the
    // error is logged and the finalization still begins with the completion's result.
    completion->apply(
        *record_, [&] { registration->endRecording(registration_); }, [this](Record&) { saveModel(); });
  } catch (const std::exception& error) {
    Diagnostic::log(Diagnostic::Step::saveRecordingMetadata, Diagnostic::causeCode(error));
  }
  (void)parts_->finalization->beginOperation(
      record_->id(), [self = shared_from_this(), result = completion->result](
                         RecordingFinalizationCoordinator::OperationToken token) {
        // The result is known here, so `finalize` skips its own stop of the session.
        return self->finalize(token.recordID, token.id, result);
      });
  return true;
}

// ---- The finalization ----------------------------------------------------------------

Task<void> RecordingRun::finalize(Uuid operationRecordID, Uuid operationID,
                                  std::optional<RecordingSessionStopResult> stopResult) {
  using Diagnostic = PostRecordingFailureDiagnostic;
  // A member coroutine keeps only a raw `this`; this copy keeps the run alive across the
  // suspensions below.
  std::shared_ptr<RecordingRun> self = shared_from_this();
  co_await hopTo(MainActor::executor());
  const RecordingFinalizationCoordinator::OperationToken operation{operationRecordID, operationID};
  const Parts& parts = *parts_;
  RecordingFinalizationCoordinator& finalization = *parts.finalization;
  const std::shared_ptr<Record> record = record_;
  const Uuid recordID = record->id();
  // No result means that a stop found no stored completion. The session is stopped here and its
  // result awaited, so that both ways into the finalization share the rest.
  if (!stopResult) {
    std::shared_ptr<RecordingSessionController> controller = parts.session;
    stopResult = co_await controller->stop(recordID, false);
    co_await hopTo(MainActor::executor());
    // Taken and dropped, so the completion reaction does not finalize twice.
    (void)finalization.takeTerminalCompletion(*controller, recordID, runtimeToken_);
  }
  // Released before the check below, because a finalization that is no longer current must still
  // give up its registration. After a settled completion this may be the second release, which has
  // no effect.
  parts.registration->endRecording(registration_);
  // The operation can lose its place during a suspension, for instance to the record's deletion;
  // from then on the record must not be written.
  if (!finalization.isCurrent(operation)) co_return;

  // Without completed audio there is nothing to hand over: the intake is told of the failure, the
  // record is marked failed and no job is requested.
  if (!std::holds_alternative<RecordingSessionStopResult::Completed>(stopResult->outcome)) {
    co_await parts.intake->failRecording(
        recordID, std::make_exception_ptr(RecordingSessionError(RecordingSessionError::Case::audioFinalizationFailed,
                                                                "Mandatory recording audio was not finalized")));
    co_await hopTo(MainActor::executor());
    record->setPostRecordingStatus(PostRecordingStatus::failed);
    try {
      saveModel();
    } catch (const std::exception& error) {
      Diagnostic::log(Diagnostic::Step::saveStatus, Diagnostic::causeCode(error));
    }
    co_return;
  }

  // A lambda and not a stored value, so each use asks afresh; a termination can begin at a
  // suspension.
  const auto terminating = [&] { return parts.registration->isTerminating(); };
  // Leaves the record's status as it is: a termination does not count as a failure of the
  // recording.
  if (terminating()) co_return;
  if (!finalization.isCurrent(operation)) co_return;
  std::exception_ptr failure;
  std::optional<PostRecordingIntakeRequest> request;
  try {
    // The condition turns false once the application terminates or the operation is no longer
    // current. It refers to this coroutine's locals, so it must not be called after the
    // finalization has ended.
    request = recordedAudioIntake(record, parts.recordsDirectory, parts.session,
                                  [&] { return !terminating() && finalization.isCurrent(operation); });
  } catch (...) {
    failure = std::current_exception();
  }
  // An empty `failure` means that `request` was assigned, which makes the dereferences below
  // valid.
  if (!failure) {
    request->offersProgressiveJob = true;
    std::shared_ptr<PostRecordingIntake> intake = parts.intake;
    const std::expected<PostRecordingAdmission, PostRecordingIntakeFailure> admitted =
        co_await intake->admit(std::move(*request));
    co_await hopTo(MainActor::executor());
    // A refusal comes back as a value, whereas building the request throws; both end up in
    // `failure` and share the handling below.
    if (!admitted) failure = admitted.error().error;
  }
  if (!failure) co_return;
  // Asked again because `admit` suspended; an operation that is no longer current neither logs nor
  // marks the record.
  if (!finalization.isCurrent(operation)) co_return;
  Diagnostic::log(Diagnostic::Step::enqueue, Diagnostic::causeCode(failure));
  // While the intake still holds a durable intent for the record, the failed hand-over does not
  // mark it failed.
  if (parts.intake->holdsDurableIntent(*record)) co_return;
  record->setPostRecordingStatus(PostRecordingStatus::failed);
  try {
    saveModel();
  } catch (const std::exception& error) {
    Diagnostic::log(Diagnostic::Step::saveStatus, Diagnostic::causeCode(error));
  }
}

// ---- The running recording's commands ------------------------------------------------

Task<bool> RecordingRun::pauseOrResume(bool pause) {
  std::shared_ptr<RecordingRun> self = shared_from_this();
  std::shared_ptr<RecordingSessionController> controller = parts_->session;
  co_await hopTo(MainActor::executor());
  const Uuid recordID = record_->id();
  // Read after the hop, when the session may have moved on. `applyInputControl` names only the
  // record, so the token must be compared here to keep the command from a newer run.
  const std::optional<RecordingRuntimeToken> active = controller->activeRuntimeToken(recordID);
  if (!active || *active != runtimeToken_ || controller->isStopping(recordID, runtimeToken_)) co_return false;
  co_await controller->applyInputControl(pause ? RecordingInputControl::pause() : RecordingInputControl::resume(),
                                         recordID);
  // Tells that the command went through; a refusal leaves as an exception instead.
  co_return true;
}

Task<void> RecordingRun::setMuted(bool muted, AudioInputSource input) {
  std::shared_ptr<RecordingRun> self = shared_from_this();
  std::shared_ptr<RecordingSessionController> controller = parts_->session;
  co_await controller->applyInputControl(RecordingInputControl::setMuted(muted, input), record_->id());
}

Task<void> RecordingRun::selectMicrophone(std::string deviceUID) {
  std::shared_ptr<RecordingRun> self = shared_from_this();
  std::shared_ptr<RecordingSessionController> controller = parts_->session;
  // Compares an optional with the run's token, so a session without a runtime of the record and
  // one that holds a newer run both return here.
  if (controller->activeRuntimeToken(record_->id()) != runtimeToken_) co_return;
  co_await controller->selectMicrophone(std::move(deviceUID), record_->id(), runtimeToken_);
}

Task<void> RecordingRun::retrySystemAudio() {
  std::shared_ptr<RecordingRun> self = shared_from_this();
  std::shared_ptr<RecordingSessionController> controller = parts_->session;
  if (controller->activeRuntimeToken(record_->id()) != runtimeToken_) co_return;
  // The token goes along with the record, so the request still names this run and not merely its
  // record.
  co_await controller->retrySystemAudio(record_->id(), runtimeToken_);
}

void RecordingRun::dismissMicrophoneIssue(const Uuid& issueID) {
  // Nothing suspends between this check and the dismissal, so on the main actor the session cannot
  // change in between.
  if (parts_->session->activeRuntimeToken(record_->id()) != runtimeToken_) return;
  parts_->session->dismissMicrophoneIssue(record_->id(), runtimeToken_, issueID);
}

// ---- The readout ----------------------------------------------------------------------

std::optional<RecordingInputControlState> RecordingRun::inputControlState() const {
  return parts_->session->inputControlState(record_->id());
}

bool RecordingRun::isActive() const { return parts_->session->activeRuntimeToken(record_->id()) == runtimeToken_; }

bool RecordingRun::isShownByIndicator() const {
  const std::optional<RecordingIndicatorSessionSnapshot> snapshot = parts_->session->indicatorSessionSnapshot();
  // False as well when the indicator shows no session at all.
  return snapshot && snapshot->identity() == identity();
}

// Asks by record and token, so the stop of another run is not taken for this one's.
bool RecordingRun::isStopping() const { return parts_->session->isStopping(record_->id(), runtimeToken_); }

}  // namespace korvello
