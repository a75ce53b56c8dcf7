// The window's commands on the recordings, and the end of a recording: every
// continuation carries the identities it was started with (record, cleanup
// token, runtime token, operation token) and acts only while they are still
// current, so a late result never touches a newer recording.
#include "recording/session/recording_session_commands.h"

#include <stdexcept>
#include <utility>
#include <variant>

#include "audio/runtime/recording_session_error.h"
#include "core/concurrency/main_actor.h"
#include "domain/transcription/post_recording_failure_diagnostic.h"
#include "platform/store/model_saving.h"
#include "recording/session/recording_finalization_coordinator.h"
#include "recording/session/recording_input_control.h"
#include "recording/session/recording_registration.h"
#include "recording/session/recording_session_controller.h"
#include "records/record.h"
#include "transcription/core/post_recording_job_snapshot.h"
#include "transcription/queue/post_recording_intake.h"

namespace korvello {

std::shared_ptr<RecordingSessionCommands> RecordingSessionCommands::make(Collaborators collaborators) {
  return std::make_shared<RecordingSessionCommands>(std::move(collaborators));
}

RecordingSessionCommands::RecordingSessionCommands(Collaborators collaborators) : c_(std::move(collaborators)) {
  if (!c_.session || !c_.finalization || !c_.intake || !c_.registration || !c_.saving) {
    throw std::invalid_argument("the recording commands need every collaborator");
  }
}

// ---- The start ---------------------------------------------------------------------

std::weak_ptr<RecordingTerminationStop> RecordingSessionCommands::terminationStop() const {
  return std::weak_ptr<RecordingTerminationStop>(c_.session);
}

RecordingRuntimeToken RecordingSessionCommands::reserveStart(const Record& record) {
  return c_.session->reserveStart(record);
}

Task<RecordingStartOutcome> RecordingSessionCommands::start(std::shared_ptr<Record> record,
                                                            RecordingRuntimeToken runtimeToken, bool allowsStart) {
  std::shared_ptr<RecordingSessionController> session = c_.session;
  co_return co_await session->start(std::move(record), runtimeToken, allowsStart);
}

// ---- The stop ----------------------------------------------------------------------

void RecordingSessionCommands::stop(const RecordingStopRequest& request, const std::function<void()>& release) {
  if (!request.record || !request.runtimeToken) return;
  const RecordingRuntimeToken token = *request.runtimeToken;
  RecordingSessionController& controller = *c_.session;
  const std::optional<RecordingIndicatorSessionSnapshot> snapshot = controller.indicatorSessionSnapshot();
  if (!snapshot || snapshot->recordID != request.record->id() || snapshot->runtimeToken != token ||
      snapshot->phase == RecordingIndicatorSessionSnapshot::Phase::stopping) {
    return;
  }
  // True: the start still under way takes the stop and ends the run itself.
  if (controller.requestStop(request.record->id(), token)) return;
  finish(request, release);
}

void RecordingSessionCommands::finish(const RecordingStopRequest& request, const std::function<void()>& release) {
  using Diagnostic = PostRecordingFailureDiagnostic;
  if (!request.record) return;
  const std::shared_ptr<Record>& record = request.record;
  RecordingSessionController& controller = *c_.session;
  const Uuid recordID = record->id();
  if (request.runtimeToken && controller.hasAcceptedStopBeforeCapture(recordID, *request.runtimeToken)) return;
  std::optional<RecordingRuntimeToken> effective = request.runtimeToken;
  if (!effective) effective = controller.activeRuntimeToken(recordID);
  if (!effective) {
    const std::optional<RecordingSessionDurationSample>& sample = controller.durationSample();
    if (sample && sample->recordID == recordID) effective = sample->runtimeToken;
  }
  const std::optional<RecordingSessionTerminalCompletion> completion =
      c_.finalization->takeTerminalCompletion(controller, recordID, effective);
  std::optional<double> duration = controller.finishDuration(recordID, effective);
  if (!duration && completion) duration = completion->result.duration;
  const Uuid cleanupToken = request.cleanupToken;

  release();
  record->setDuration(duration.value_or(0));
  try {
    c_.saving->save();
  } catch (const std::exception& error) {
    Diagnostic::log(Diagnostic::Step::saveRecordingDuration, Diagnostic::causeCode(error));
  }
  std::optional<RecordingSessionStopResult> stopResult;
  if (completion) stopResult = completion->result;
  std::shared_ptr<RecordingSessionCommands> self = shared_from_this();
  const bool accepted = c_.finalization->beginOperation(
      recordID, [self, record, cleanupToken, effective, stopResult](RecordingFinalizationCoordinator::OperationToken token) {
        return self->finalize(record, token.recordID, token.id, cleanupToken, effective, stopResult);
      });
  // The indicator shows the stopping phase while the finalization runs.
  if (accepted && effective) controller.acceptStop(recordID, *effective);
}

void RecordingSessionCommands::settleTerminalCompletion(const RecordingStopRequest& request,
                                                        const std::function<void()>& release) {
  using Diagnostic = PostRecordingFailureDiagnostic;
  if (!request.record) return;
  const std::shared_ptr<Record>& record = request.record;
  const Uuid recordID = record->id();
  const Uuid cleanupToken = request.cleanupToken;
  std::optional<RecordingSessionTerminalCompletion> completion =
      c_.finalization->takeTerminalCompletion(*c_.session, recordID, request.runtimeToken);
  if (!completion) return;
  release();
  std::shared_ptr<RecordingRegistration> registration = c_.registration;
  try {
    completion->apply(
        *record, [&] { registration->endRecording(cleanupToken); }, [this](Record&) { c_.saving->save(); });
  } catch (const std::exception& error) {
    Diagnostic::log(Diagnostic::Step::saveRecordingMetadata, Diagnostic::causeCode(error));
  }
  std::shared_ptr<RecordingSessionCommands> self = shared_from_this();
  (void)c_.finalization->beginOperation(
      recordID, [self, record, cleanupToken, completion = *completion](RecordingFinalizationCoordinator::OperationToken token) {
        return self->finalize(record, token.recordID, token.id, cleanupToken, completion.runtimeToken,
                              completion.result);
      });
}

// ---- The finalization ----------------------------------------------------------------

Task<void> RecordingSessionCommands::finalize(std::shared_ptr<Record> record, Uuid operationRecordID, Uuid operationID,
                                              Uuid cleanupToken, std::optional<RecordingRuntimeToken> runtimeToken,
                                              std::optional<RecordingSessionStopResult> stopResult) {
  using Diagnostic = PostRecordingFailureDiagnostic;
  std::shared_ptr<RecordingSessionCommands> self = shared_from_this();
  co_await hopTo(MainActor::executor());
  const RecordingFinalizationCoordinator::OperationToken operation{operationRecordID, operationID};
  RecordingFinalizationCoordinator& finalization = *c_.finalization;
  const Uuid recordID = record->id();
  if (!stopResult) {
    std::shared_ptr<RecordingSessionController> controller = c_.session;
    stopResult = co_await controller->stop(recordID, false);
    co_await hopTo(MainActor::executor());
    // Taken and dropped, so the completion reaction does not finalize twice.
    (void)finalization.takeTerminalCompletion(*controller, recordID, runtimeToken);
  }
  c_.registration->endRecording(cleanupToken);
  if (!finalization.isCurrent(operation)) co_return;

  if (!std::holds_alternative<RecordingSessionStopResult::Completed>(stopResult->outcome)) {
    co_await c_.intake->failRecording(
        recordID, std::make_exception_ptr(RecordingSessionError(RecordingSessionError::Case::audioFinalizationFailed,
                                                                "Mandatory recording audio was not finalized")));
    co_await hopTo(MainActor::executor());
    record->setPostRecordingStatus(PostRecordingStatus::failed);
    try {
      c_.saving->save();
    } catch (const std::exception& error) {
      Diagnostic::log(Diagnostic::Step::saveStatus, Diagnostic::causeCode(error));
    }
    co_return;
  }

  const auto terminating = [&] { return c_.registration->isTerminating(); };
  if (terminating()) co_return;
  if (!finalization.isCurrent(operation)) co_return;
  std::exception_ptr failure;
  std::optional<PostRecordingJobSnapshot> snapshot;
  try {
    snapshot = PostRecordingJobSnapshot::fromRecord(*record, c_.recordsDirectory);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    std::shared_ptr<RecordingSessionController> controller = c_.session;
    // Named first: g++ 12 destroys a braced temporary of a co_await twice.
    PostRecordingIntakeRequest request{
        .record = record,
        .snapshot = *snapshot,
        .offersProgressiveJob = true,
        .markAudioReady = [controller](Record& ready) { controller->markAudioReady(ready); },
        .stillWanted = [&] { return !terminating() && finalization.isCurrent(operation); },
    };
    std::shared_ptr<PostRecordingIntake> intake = c_.intake;
    const std::expected<PostRecordingAdmission, PostRecordingIntakeFailure> admitted =
        co_await intake->admit(std::move(request));
    co_await hopTo(MainActor::executor());
    if (!admitted) failure = admitted.error().error;
  }
  if (!failure) co_return;
  if (!finalization.isCurrent(operation)) co_return;
  Diagnostic::log(Diagnostic::Step::enqueue, Diagnostic::causeCode(failure));
  if (c_.intake->holdsDurableIntent(*record)) co_return;
  record->setPostRecordingStatus(PostRecordingStatus::failed);
  try {
    c_.saving->save();
  } catch (const std::exception& error) {
    Diagnostic::log(Diagnostic::Step::saveStatus, Diagnostic::causeCode(error));
  }
}

// ---- The running recording's commands ------------------------------------------------

Task<bool> RecordingSessionCommands::pauseOrResume(Uuid recordID, RecordingRuntimeToken runtimeToken, bool pause) {
  std::shared_ptr<RecordingSessionController> controller = c_.session;
  co_await hopTo(MainActor::executor());
  const std::optional<RecordingRuntimeToken> active = controller->activeRuntimeToken(recordID);
  if (!active || *active != runtimeToken || controller->isStopping(recordID, runtimeToken)) co_return false;
  co_await controller->applyInputControl(pause ? RecordingInputControl::pause() : RecordingInputControl::resume(),
                                         recordID);
  co_return true;
}

Task<void> RecordingSessionCommands::setMuted(Uuid recordID, bool muted, AudioInputSource input) {
  std::shared_ptr<RecordingSessionController> controller = c_.session;
  co_await controller->applyInputControl(RecordingInputControl::setMuted(muted, input), recordID);
}

Task<void> RecordingSessionCommands::selectMicrophone(Uuid recordID, RecordingRuntimeToken runtimeToken,
                                                      std::string deviceUID) {
  std::shared_ptr<RecordingSessionController> controller = c_.session;
  co_await controller->selectMicrophone(std::move(deviceUID), recordID, runtimeToken);
}

Task<void> RecordingSessionCommands::retrySystemAudio(Uuid recordID, RecordingRuntimeToken runtimeToken) {
  std::shared_ptr<RecordingSessionController> controller = c_.session;
  co_await controller->retrySystemAudio(recordID, runtimeToken);
}

void RecordingSessionCommands::dismissMicrophoneIssue(const Uuid& recordID, const RecordingRuntimeToken& runtimeToken,
                                                      const Uuid& issueID) {
  c_.session->dismissMicrophoneIssue(recordID, runtimeToken, issueID);
}

// ---- The readout ----------------------------------------------------------------------

RecordingReadout RecordingSessionCommands::readout() const {
  return RecordingReadout{
      .isBusy = c_.session->isBusy(),
      .isStopping = c_.session->stoppingSession() != nullptr,
      .isFinalizing = c_.finalization->hasAnyActiveOperation(),
      .indicator = c_.session->indicatorSessionSnapshot(),
  };
}

std::optional<RecordingRuntimeToken> RecordingSessionCommands::activeRuntimeToken(const Uuid& recordID) const {
  return c_.session->activeRuntimeToken(recordID);
}

std::optional<RecordingInputControlState> RecordingSessionCommands::inputControlState(const Uuid& recordID) const {
  return c_.session->inputControlState(recordID);
}

bool RecordingSessionCommands::isStopping(const Uuid& recordID, const RecordingRuntimeToken& runtimeToken) const {
  return c_.session->isStopping(recordID, runtimeToken);
}

bool RecordingSessionCommands::isFinalizing(const Uuid& recordID) const {
  return c_.finalization->hasActiveOperation(recordID);
}

bool RecordingSessionCommands::hasFeedbackIssue(const Uuid& recordID) const {
  return c_.session->feedbackIssuesByRecordID().contains(recordID);
}

bool RecordingSessionCommands::keepsRecordedAudio(const Uuid& recordID) const {
  return c_.session->recoverableAudioRecordIDs().contains(recordID);
}

std::optional<RecordingSessionIssue> RecordingSessionCommands::sessionIssue(const Uuid& recordID) const {
  return c_.session->sessionIssue(recordID);
}

std::optional<RecordingSystemAudioRecoveryStatus> RecordingSessionCommands::systemAudioRecoveryStatus(
    const Uuid& recordID) const {
  return c_.session->systemAudioRecoveryStatus(recordID);
}

bool RecordingSessionCommands::hasStoppingSession() const { return c_.session->stoppingSession() != nullptr; }

bool RecordingSessionCommands::hasActiveRuntime(const Uuid& recordID) const {
  return c_.session->activeRuntimeToken(recordID).has_value();
}

std::optional<RecordingSessionDurationSample> RecordingSessionCommands::durationSample() const {
  return c_.session->durationSample();
}

store::ObservationToken RecordingSessionCommands::observeTerminalCompletions(std::function<void()> onCompletion) {
  return c_.session->observationRegistrar().observe(RecordingSessionController::kTerminalCompletionRevision,
                                                    std::move(onCompletion));
}

std::vector<store::ObservationToken> RecordingSessionCommands::observeReadout(std::function<void()> onChange) {
  std::vector<store::ObservationToken> tokens;
  for (auto property : {RecordingSessionController::kStartingSession, RecordingSessionController::kActiveSession,
                        RecordingSessionController::kStoppingSession}) {
    tokens.push_back(c_.session->observationRegistrar().observe(property, onChange));
  }
  tokens.push_back(c_.finalization->observationRegistrar().observe(RecordingFinalizationCoordinator::kActiveOperations,
                                                                   std::move(onChange)));
  return tokens;
}

}  // namespace korvello
