// Starting a recording: the reservation, the start with its checkpoints and
// failure path, the acceptance of a stop, the end of a start attempt, and
// the clean-up of a start that did not become a recording.
#include <exception>
#include <optional>
#include <utility>

#include "audio/runtime/audio_recording_runtime_error.h"
#include "audio/runtime/recording_session_error.h"
#include "audio/segmented_capture/segmented_capture_audio_engine_error.h"
#include "audio/segmented_capture/segmented_capture_audio_preparation_service.h"
#include "audio/support/recording_audio_level_meter.h"
#include "core/concurrency/main_actor.h"
#include "core/error_causes.h"
#include "domain/paths/recording_audio_recovery.h"
#include "records/record.h"
#include "records/record_artifact_transaction_coordinator.h"
#include "recording/session/internal/active_recording_runtime.h"
#include "recording/session/internal/recording_session_controller.h"
#include "recording/session/internal/recording_session_lifecycle_operation.h"
#include "recording/session/recording_session_start_failure_issue.h"
#include "transcription/audio/progressive_audio_feed.h"

namespace korvello {

// Carries a reserved start to its end: started, not allowed, stopped before capture, or an error
// thrown to the caller. reserveStart fills the starting slot and hands out a token; start claims
// that operation once, runs startRuntime and leaves failures to failStart, which cleans up and
// records them. Once claimed, an attempt ends through finishStartAttempt, which frees the slot and
// wakes those waiting. requestStop and acceptStop only note a stop for the running work to find.
// The slots belong to the main actor, so coroutines hop back to it after awaiting other work.
Task<std::exception_ptr> RecordingSessionController::detachDiscardingSpool(std::shared_ptr<ProgressiveAudioFeed> feed) {
  std::exception_ptr error;
  try {
    // Has to precede the detach, so that the feed already knows its spool is not to be kept.
    co_await feed->setRetainsSpoolForRecovery(false);
    co_await feed->detach();
  } catch (...) {
    // Handed back as a value, so a caller can finish its own clean-up before rethrowing.
    error = std::current_exception();
  }
  co_return error;
}

// ---- Reservation and start -------------------------------------------------------------

RecordingRuntimeToken RecordingSessionController::reserveStart(const Record& record) {
  // A recording that is starting, running or stopping blocks a new one, whichever record it
  // belongs to. Both refusals come before the slot is filled, so they leave nothing reserved.
  if (activeSession() || startingSession() || stoppingSession()) {
    throw RecordingSessionError(RecordingSessionError::Case::sessionAlreadyActive);
  }
  if (record.transcriptionMode() == RecordTranscriptionMode::cloud) {
    throw RecordingSessionError(RecordingSessionError::Case::unsupportedTranscriptionMode);
  }
  // The token tells two attempts on the same record apart, which the record's ID cannot.
  const RecordingRuntimeToken token = RecordingRuntimeToken::random();
  setStartingSession(std::make_shared<RecordingSessionLifecycleOperation>(record.id(), token));
  return token;
}

// Needs the token of a preceding reserveStart and works once per reservation.
Task<RecordingStartOutcome> RecordingSessionController::start(std::shared_ptr<Record> record,
                                                              RecordingRuntimeToken runtimeToken, bool allowsStart) {
  co_await hopTo(MainActor::executor());
  // Keeps the controller alive while the coroutine is suspended.
  std::shared_ptr<RecordingSessionController> self = shared_from_this();
  const Uuid recordID = record->id();
  std::shared_ptr<RecordingSessionLifecycleOperation> operation = startingSession_;
  // A stale token, another record or a second call is turned away without finishStartAttempt, so
  // the attempt that owns the slot goes on undisturbed.
  if (!operation || operation->recordID != recordID || operation->runtimeToken != runtimeToken ||
      operation->didBeginStart) {
    throw RecordingSessionError(RecordingSessionError::Case::startCancelled);
  }
  operation->didBeginStart = true;
  // A stop already accepted still ends the start as stopped before capture.
  if (!allowsStart && !hasAcceptedStopBeforeCapture(recordID, runtimeToken)) {
    // The reservation must be released here too, or later calls to reserveStart would keep
    // failing.
    finishStartAttempt(operation, runtimeToken);
    co_return RecordingStartOutcome::notAllowed;
  }
  // C++ forbids co_await inside a catch handler, so the error is stored and dealt with after it.
  std::exception_ptr failure;
  try {
    // A stop may have been accepted between the reservation and this call; checking first avoids
    // building a runtime for it.
    throwIfStartInterrupted(*operation);
    co_await startRuntime(record, operation, runtimeToken);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await hopTo(MainActor::executor());
  if (!failure) {
    finishStartAttempt(operation, runtimeToken);
    co_return RecordingStartOutcome::started;
  }
  co_return co_await failStart(std::move(record), std::move(operation), runtimeToken, std::move(failure));
}

// Returns normally only for a stop before capture whose clean-up succeeded. Every other path
// throws, after ending the attempt.
Task<RecordingStartOutcome> RecordingSessionController::failStart(
    std::shared_ptr<Record> record, std::shared_ptr<RecordingSessionLifecycleOperation> operation,
    RecordingRuntimeToken runtimeToken, std::exception_ptr error) {
  co_await hopTo(MainActor::executor());
  std::shared_ptr<RecordingSessionController> self = shared_from_this();
  const Uuid recordID = record->id();
  // Null when the start failed before a runtime was built; that decides below whether there is
  // anything to tear down.
  std::shared_ptr<ActiveRecordingRuntime> runtime = operation->startingRuntime;
  // The operation's fatal error wins over the engine's, which is asked only when the first is
  // missing.
  std::optional<AudioRecordingFailure> fatal = operation->sharedFatalError();
  if (!fatal && runtime) fatal = runtime->engine->currentFatalError();
  // From here on no stop is accepted and no failure recorded for the start.
  operation->isFinishingStart = true;

  // An interruption alone is not enough: without an accepted stop it counts as a failed start, and
  // a fatal error outranks the stop.
  if (holdsException<AudioRecordingStartInterruption>(error) && hasAcceptedStopBeforeCapture(recordID, runtimeToken) && !fatal) {
    std::exception_ptr cleanup;
    try {
      co_await finishStopBeforeCapture(record, runtime);
    } catch (...) {
      cleanup = std::current_exception();
    }
    co_await hopTo(MainActor::executor());
    if (!cleanup) {
      finishStartAttempt(operation, runtimeToken);
      co_return RecordingStartOutcome::stoppedBeforeCapture;
    }
    // recordFailedStart always throws, so control never runs on into the tear-down below.
    recordFailedStart(*record, operation, fatal, cleanup,
                      RecordingSessionIssue::audioRecordingFailed(localizedDescription(cleanup)));
  }

  if (runtime) {
    // Set before the tear-down, so the session carries the cause while it is taken apart.
    runtime->fatalError = fatal;
    std::exception_ptr cleanup;
    try {
      co_await tearDownFailedStartRuntime(runtime);
    } catch (...) {
      cleanup = std::current_exception();
    }
    co_await hopTo(MainActor::executor());
    if (cleanup) {
      // Neither failure is lost: the start's comes first.
      const std::exception_ptr joined = std::make_exception_ptr(
          AudioRecordingFailure(localizedDescription(error) + "\n" + localizedDescription(cleanup)));
      recordFailedStart(*record, operation, fatal, joined, recordingSessionIssue(joined));
    }
    // This throws as well; what follows is reached only without a runtime.
    recordFailedStart(*record, operation, fatal, error, recordingSessionIssue(error));
  }

  // Nothing was built: the record stays as it was and the caller reports it.
  try {
    // Rethrown just to learn its type for the feedback. Other errors are swallowed here because
    // the original is thrown again at the end.
    std::rethrow_exception(error);
  } catch (const RecordingSessionError& sessionError) {
    if (sessionError.errorCase() == RecordingSessionError::Case::audioRecordingStartFailed && feedbackIssueRecorder_) {
      feedbackIssueRecorder_(FeedbackIssue{FeedbackStage::recordingStart, FeedbackCause::recordingFailed});
    } else if (sessionError.errorCase() == RecordingSessionError::Case::audioFinalizationFailed &&
               feedbackIssueRecorder_) {
      feedbackIssueRecorder_(FeedbackIssue{FeedbackStage::recordingFinalize, FeedbackCause::audioFinalizeFailed});
    }
  } catch (...) {
  }
  // Must come before the rethrow, which leaves the function.
  finishStartAttempt(operation, runtimeToken);
  std::rethrow_exception(error);
}

// Never returns normally. The error thrown is the save's if saving failed, else the fatal one,
// else the one passed in; in each case the issue is set and the attempt ended first.
void RecordingSessionController::recordFailedStart(Record& record,
                                                   const std::shared_ptr<RecordingSessionLifecycleOperation>& operation,
                                                   const std::optional<AudioRecordingFailure>& fatal,
                                                   std::exception_ptr error, std::optional<RecordingSessionIssue> issue) {
  const Uuid recordID = record.id();
  record.setAudioPreparationStatusRawValue("failed");
  // The fatal message goes on the record even when the caller passes another error, such as one
  // from the clean-up.
  record.setAudioPreparationErrorMessage(fatal ? fatal->message() : localizedDescription(error));
  try {
    if (recordSaver_) recordSaver_(record);
  } catch (...) {
    const std::exception_ptr saveError = std::current_exception();
    // With the save refused, the failed mark exists in memory only, so the issue tells of the save
    // and not of the start.
    setIssue(recordID, RecordingSessionIssue::audioRecordingFailed(localizedDescription(saveError)));
    finishStartAttempt(operation, operation->runtimeToken);
    std::rethrow_exception(saveError);
  }
  if (fatal) {
    setIssue(recordID, RecordingSessionIssue::audioRuntimeFailed(fatal->message()));
    finishStartAttempt(operation, operation->runtimeToken);
    // Callers get the fatal failure itself, even if the start ended with a mere interruption.
    throw *fatal;
  }
  setIssue(recordID, std::move(issue));
  finishStartAttempt(operation, operation->runtimeToken);
  std::rethrow_exception(error);
}

void RecordingSessionController::finishStartAttempt(const std::shared_ptr<RecordingSessionLifecycleOperation>& operation,
                                                    const RecordingRuntimeToken& runtimeToken) {
  // Compared by identity, so ending an old attempt cannot empty the slot of a newer one.
  if (startingSession_ == operation) setStartingSession(nullptr);
  // A stop before capture has no meaning once the attempt is over, whatever its outcome.
  clearAcceptedStop(AcceptedStop::Branch::beforeCapture, *operation);
  // A finish stop of a start that never became a session has nothing to stop.
  const bool hasSession = (activeSession_ && activeSession_->runtimeToken == runtimeToken) ||
                          (stoppingSession_ && stoppingSession_->runtimeToken == runtimeToken);
  // If the start did become a session, the finish stop stays for the code that stops it.
  if (!hasSession) clearAcceptedStop(AcceptedStop::Branch::finish, *operation);
  // Comes last: a stop() waiting on this operation then finds the slots already settled. The empty
  // value means the start has no stop result to give.
  operation->complete(std::nullopt);
}

// ---- Stop acceptance -------------------------------------------------------------------

bool RecordingSessionController::requestStop(const Uuid& recordID, const RecordingRuntimeToken& runtimeToken) {
  // True means the stop is taken care of by the start; false means this start cannot take it,
  // because it is not the one meant or is already a running session.
  std::shared_ptr<RecordingSessionLifecycleOperation> starting = startingSession();
  if (!starting || starting->recordID != recordID || starting->runtimeToken != runtimeToken) return false;
  if (std::shared_ptr<ActiveRecordingRuntime> active = activeSession(); active && active->runtimeToken == runtimeToken) {
    return false;
  }
  // A repeated request is confirmed without replacing the stop already noted.
  if (acceptedStop()) return true;
  // The start is ending anyway.
  if (starting->isCancelled() || starting->isFinishingStart || starting->sharedFatalError() ||
      (starting->startingRuntime && starting->startingRuntime->engine->currentFatalError())) {
    // Nothing is noted here, so a start that failed is still reported as failed and not as
    // stopped.
    return true;
  }
  setAcceptedStop(AcceptedStop{recordID, runtimeToken, AcceptedStop::Branch::beforeCapture});
  return true;
}

void RecordingSessionController::acceptStop(const Uuid& recordID, const RecordingRuntimeToken& runtimeToken) {
  // The snapshot covers whatever session is current. A request for another record or token, or for
  // a recording already stopping, is dropped silently.
  const std::optional<RecordingIndicatorSessionSnapshot> snapshot = indicatorSessionSnapshot();
  if (!snapshot || snapshot->recordID != recordID || snapshot->runtimeToken != runtimeToken ||
      snapshot->phase == RecordingIndicatorSessionSnapshot::Phase::stopping) {
    return;
  }
  setAcceptedStop(AcceptedStop{recordID, runtimeToken, AcceptedStop::Branch::finish});
}

// ---- Clean-up of a start that did not record -------------------------------------------

Task<void> RecordingSessionController::finishStopBeforeCapture(std::shared_ptr<Record> record,
                                                               std::shared_ptr<ActiveRecordingRuntime> startingRuntime) {
  co_await hopTo(MainActor::executor());
  // The path taken next comes from dependencies_, a member, so the controller must outlive every
  // suspension below.
  std::shared_ptr<RecordingSessionController> self = shared_from_this();
  const std::string& stagingRoot = dependencies_.recordingStagingRoot.fileSystemPath();
  // Null when the stop came before a runtime was built; only the record needs settling then.
  if (startingRuntime) {
    std::shared_ptr<RecordingAudioLevelMeter> meter = startingRuntime->audioLevelMeter;
    std::exception_ptr failure;
    try {
      co_await startingRuntime->engine->abortUnacceptedCapture();
    } catch (...) {
      // Held back so the meter is still closed before the error leaves.
      failure = std::current_exception();
    }
    // The spool is discarded only after a successful abort; if the abort failed, the feed is left
    // as it is.
    if (!failure && startingRuntime->progressiveAudioFeed) {
      Task<std::exception_ptr> detaching = detachDiscardingSpool(startingRuntime->progressiveAudioFeed);
      failure = co_await std::move(detaching);
    }
    if (meter) co_await meter->close();
    co_await hopTo(MainActor::executor());
    // Leaves before the staging audio and the record are touched, so a failed abort keeps both.
    if (failure) std::rethrow_exception(failure);
    removeStagingAudio(*startingRuntime);
    if (!stagingRoot.empty()) {
      RecordingAudioRecovery::removeRecoveryDirectoryIfEmpty(dependencies_.recordingStagingRoot);
    }
  }

  // Decided once, so that a transaction begun here is also finished below.
  const bool transactions = dependencies_.recordDirectoryCoordinator != nullptr;
  if (transactions) {
    co_await dependencies_.beginRecordTransaction(record);
    co_await hopTo(MainActor::executor());
  }
  std::exception_ptr failure;
  try {
    const std::optional<std::string> artifactPath = fileSystemPathOf(record->audioPreparationArtifactPath());
    const std::shared_ptr<SegmentedCaptureAudioPreparationService>& service =
        dependencies_.segmentedCaptureAudioPreparationService;
    // A segment directory is removed only if this run's engine created the manifest; one left by
    // earlier work stays.
    if (startingRuntime && startingRuntime->engine->didCreateManifest() && artifactPath && service) {
      // Goes before the marking: if the removal throws, the record keeps its artifact path and is
      // not marked.
      co_await removeSegmentDirectory(*artifactPath, record->id(), true);
    }
    markRecordNotCaptured(*record);
  } catch (...) {
    // Stored, because the transaction has to be finished on failure too.
    failure = std::current_exception();
  }
  if (transactions) {
    co_await dependencies_.finishRecordTransaction(record->id());
    co_await hopTo(MainActor::executor());
  }
  if (failure) std::rethrow_exception(failure);
}

// The first failing step ends the tear-down and its error goes to failStart, which joins it to the
// start's own.
Task<void> RecordingSessionController::tearDownFailedStartRuntime(std::shared_ptr<ActiveRecordingRuntime> session) {
  co_await hopTo(MainActor::executor());
  std::shared_ptr<RecordingSessionController> self = shared_from_this();
  if (session->audioLevelMeter) co_await session->audioLevelMeter->close();
  // The engine is cancelled before its feed is detached and its staging file removed.
  co_await session->engine->cancel();
  if (session->progressiveAudioFeed) {
    Task<std::exception_ptr> detaching = detachDiscardingSpool(session->progressiveAudioFeed);
    if (const std::exception_ptr error = co_await std::move(detaching)) std::rethrow_exception(error);
  }
  co_await hopTo(MainActor::executor());
  removeStagingAudio(*session);
  const std::string& stagingRoot = dependencies_.recordingStagingRoot.fileSystemPath();
  if (!stagingRoot.empty()) RecordingAudioRecovery::removeRecoveryDirectoryIfEmpty(dependencies_.recordingStagingRoot);
  // Reached only when the steps above succeeded.
  removeInputControlState(session->record->id());
}

}  // namespace korvello
