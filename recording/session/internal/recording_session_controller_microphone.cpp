// The user's microphone switch, the following of the system's default
// input, the retry of lost system audio and the dismissal of a microphone
// issue during a recording.
#include <algorithm>
#include <exception>
#include <utility>

#include "audio/runtime/audio_recording_runtime_error.h"
#include "audio/runtime/recording_session_error.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "records/record.h"
#include "recording/session/internal/active_recording_runtime.h"
#include "recording/session/recording_input_control.h"
#include "recording/session/internal/recording_session_controller.h"

namespace korvello {
namespace {

// Changes the microphone of a running recording, follows the system default and retries system
// audio. The user's choice enters through selectMicrophone and a changed default through
// followSystemDefaultMicrophone; both lead to switchMicrophone. The user's choice also sets a flag
// that ends the following for that session. The switch and the retry share one pattern: raise
// isTransitioning, publish, await the engine, return to the main actor, test that the same run is
// still active, and end the transition in either case. Record ID and runtime token together name a
// run, so a call meant for an earlier one changes nothing.
constexpr const char* kMicrophoneGone = "Selected microphone is no longer available";

// System audio is part of the result whatever the reference holds; only the microphone depends on
// it. A reference of none gives systemAudioOnly.
RecordingInputMode microphoneRetryModeFor(RecordingInputMode reference) {
  return includesMicrophone(reference) ? RecordingInputMode::microphoneAndSystemAudio
                                       : RecordingInputMode::systemAudioOnly;
}

// The mode and pause reason the session takes over from a runtime state
// when the user has not paused.
void followRuntime(ActiveRecordingRuntime& session) {
  // The caller stores the new audioState first, since both the mode and the pause reason are taken
  // from it.
  session.inputMode = session.audioState.inputMode;
  if (session.inputMode == RecordingInputMode::none) {
    session.pauseReason = RecordingPauseReason::noActiveInputs;
  } else {
    session.pauseReason.reset();
  }
}

// Whether a microphone change applies to the session: the running one of
// that record and run, neither stopping nor between states.
bool acceptsMicrophoneChange(const std::shared_ptr<ActiveRecordingRuntime>& session, bool stopping,
                             const Uuid& recordID, RecordingRuntimeToken runtimeToken) {
  return !stopping && session && session->record->id() == recordID && session->runtimeToken == runtimeToken &&
         !session->isTransitioning;
}

}  // namespace

Task<void> RecordingSessionController::selectMicrophone(std::string uid, Uuid recordID,
                                                        RecordingRuntimeToken runtimeToken) {
  co_await hopTo(MainActor::executor());
  std::shared_ptr<RecordingSessionController> self = shared_from_this();
  std::shared_ptr<ActiveRecordingRuntime> session = activeSession_;
  if (!acceptsMicrophoneChange(session, static_cast<bool>(stoppingSession_), recordID, runtimeToken)) co_return;
  // Marked only after the check, so a call refused during a transition does not end the following
  // of the system default. The mark stays even if the switch then fails.
  session->isMicrophoneChosenByUser = true;
  co_await switchMicrophone(std::move(uid), recordID, runtimeToken);
}

Task<void> RecordingSessionController::switchMicrophone(std::string uid, Uuid recordID,
                                                        RecordingRuntimeToken runtimeToken) {
  co_await hopTo(MainActor::executor());
  // Held in the coroutine frame, this keeps the controller alive through the awaits that follow.
  std::shared_ptr<RecordingSessionController> self = shared_from_this();
  std::shared_ptr<ActiveRecordingRuntime> session = activeSession_;
  // Tested here as well as in selectMicrophone, because the default follower calls in directly and
  // the session may change during a hop.
  if (!acceptsMicrophoneChange(session, static_cast<bool>(stoppingSession_), recordID, runtimeToken)) co_return;

  std::optional<MicrophoneDevice> device;
  if (dependencies_.microphoneDevices) {
    const std::vector<MicrophoneDevice>& devices = dependencies_.microphoneDevices->devices();
    auto found = std::find_if(devices.begin(), devices.end(), [&](const MicrophoneDevice& d) { return d.uid == uid; });
    // Copied out of the catalog's list, which may change while the engine call is awaited.
    if (found != devices.end()) device = *found;
  }
  // A missing catalog ends here like an unknown UID. The engine is not called and no transition
  // starts, so the current microphone stays in use and only the issue is published.
  if (!device) {
    session->microphoneIssue = RecordingMicrophoneIssue{
        Uuid::random(), RecordingSessionIssue::sourceResumeFailed(AudioInputSource::microphone, kMicrophoneGone),
        session->audioState.microphoneGeneration, std::nullopt, false};
    publishInputControlState(session);
    co_return;
  }

  // The manual mute flag decides about the microphone, not the current mode, which may lack it
  // only because a device was lost. A user who muted it gets the new device without its sound, and
  // system audio stays in only if it is available and already part of the mode.
  const RecordingInputMode target =
      recordingInputMode(!session->isMicrophoneManuallyMuted,
                         session->audioState.isSystemAudioAvailable && includesSystemAudio(session->inputMode));
  const bool pausedByUser = session->pauseReason == RecordingPauseReason::manual;
  const RecordingInputMode requested = pausedByUser ? RecordingInputMode::none : target;

  // A matching UID is not enough to skip the engine: the microphone must be available and the
  // engine's mode must equal the requested one. During a manual pause that means none on both
  // sides.
  if (session->audioState.isMicrophoneAvailable && session->audioState.microphoneDevice &&
      session->audioState.microphoneDevice->uid == uid && session->audioState.inputMode == requested) {
    session->inputMode = target;
    session->microphoneIssue.reset();
    publishInputControlState(session);
    co_return;
  }

  // Kept from before the call to stamp a failure's issue. With 4 here and 5 in the engine
  // afterwards the issue carries 5; with 3 afterwards it carries 4.
  const std::uint64_t requestGeneration = session->audioState.microphoneGeneration;
  session->isTransitioning = true;
  // Set before publishing, so the state shown during the switch names the device being waited for.
  session->pendingMicrophoneUID = uid;
  publishInputControlState(session);

  std::optional<AudioRecordingInputState> returned;
  std::exception_ptr failure;
  try {
    // Coroutine rule: named await.
    AudioRecordingInputConfiguration configuration{requested, AudioRecordingInputConfiguration::Replace{device}};
    returned = co_await session->engine->apply(configuration);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await hopTo(MainActor::executor());

  // The token is compared as well as the pointer, so an answer from another run of the same
  // session is dropped.
  const bool stillActive = activeSession_ == session && session->runtimeToken == runtimeToken;
  if (stillActive && !failure) {
    session->audioState = *returned;
    // followRuntime would read the engine's none as noActiveInputs and so lose the manual pause.
    // Only the mode to resume is updated here.
    if (pausedByUser) {
      session->inputMode = target;
    } else {
      followRuntime(*session);
    }
    session->microphoneIssue.reset();
  } else if (stillActive) {
    if (std::optional<AudioRecordingFailure> fatal = session->engine->currentFatalError()) {
      // The runtime has failed for good: the stop that failure calls for
      // runs as a runtime event, after this switch has ended.
      std::weak_ptr<RecordingSessionController> weak = weak_from_this();
      (void)spawn(TaskPriority::medium, MainActor::executor(),
                    [weak, failure = *fatal, recordID, runtimeToken]() -> Task<void> {
                      // The task holds the controller weakly, so one that is gone by then ends it
                      // with nothing done.
                      std::shared_ptr<RecordingSessionController> controller = weak.lock();
                      if (!controller) co_return;
                      AudioRecordingEvent event{AudioRecordingEvent::Fatal{failure}};
                      co_await controller->handleRuntimeEvent(std::move(event), recordID, runtimeToken);
                    });
    } else {
      // After a refusal the engine may no longer have its former inputs, so its state is read
      // afresh.
      session->audioState = session->engine->inputState();
      if (pausedByUser) {
        session->inputMode = target;
      } else {
        followRuntime(*session);
      }
      std::optional<FeedbackIssue> feedback;
      // Permission denied is the starting value, and the handlers replace it for other errors. A
      // denial therefore keeps feedback empty and nothing is recorded for it.
      RecordingSessionIssue issue(RecordingSessionIssue::Kind::microphonePermissionDenied);
      try {
        std::rethrow_exception(failure);
      } catch (const RecordingSessionError& error) {
        if (error.errorCase() != RecordingSessionError::Case::microphonePermissionDenied) {
          issue = RecordingSessionIssue::sourceResumeFailed(AudioInputSource::microphone, error.message());
          feedback = FeedbackIssue{FeedbackStage::recordingRuntime, FeedbackCause::recordingFailed};
        }
      } catch (...) {
        issue = RecordingSessionIssue::sourceResumeFailed(AudioInputSource::microphone, localizedDescription(failure));
        feedback = FeedbackIssue{FeedbackStage::recordingRuntime, FeedbackCause::recordingFailed};
      }
      // Never older than the setup the user asked to leave.
      const std::uint64_t generation = std::max(requestGeneration, session->audioState.microphoneGeneration);
      session->microphoneIssue = RecordingMicrophoneIssue{Uuid::random(), issue, generation, feedback, false};
      if (feedback) recordFeedbackIssue(recordID, *feedback);
    }
  }
  // Reached after success, failure and a lost session alike; otherwise the flag would stay up and
  // the waiters would hang.
  finishMicrophoneSwitch(session);
}

// The pending UID is cleared first, because endTransition publishes and would otherwise still show
// it.
void RecordingSessionController::finishMicrophoneSwitch(const std::shared_ptr<ActiveRecordingRuntime>& session) {
  session->pendingMicrophoneUID.reset();
  endTransition(session);
}

// Does nothing without a catalog or when a particular device is selected. The result of the list
// read is dropped: reading it under tracking is what ties the watch to it.
void RecordingSessionController::watchSystemDefaultMicrophone(const std::shared_ptr<ActiveRecordingRuntime>& session) {
  if (!dependencies_.microphoneDevices || !session->microphoneSelection.isSystemDefault()) return;
  // Looked at when the new list and default are in place.
  lookOnCatalogChange(session, [this] { (void)dependencies_.microphoneDevices->devices(); },
                      &RecordingSessionController::followSystemDefaultMicrophone);
}

void RecordingSessionController::lookOnCatalogChange(const std::shared_ptr<ActiveRecordingRuntime>& session,
                                                     const std::function<void()>& read, SessionReaction react) {
  // Both references are weak, so a watch left waiting keeps neither the controller nor an ended
  // session alive.
  std::weak_ptr<RecordingSessionController> weak = weak_from_this();
  std::weak_ptr<ActiveRecordingRuntime> watched = session;
  store::withObservationTracking(read, [weak, watched, react] {
    // Told before the catalog's write: the look waits for the main actor's
    // next turn.
    (void)spawn(TaskPriority::medium, MainActor::executor(), [weak, watched, react]() -> Task<void> {
      std::shared_ptr<RecordingSessionController> controller = weak.lock();
      std::shared_ptr<ActiveRecordingRuntime> session = watched.lock();
      if (controller && session) co_await (controller.get()->*react)(std::move(session));
    });
  });
}

Task<void> RecordingSessionController::followSystemDefaultMicrophone(std::shared_ptr<ActiveRecordingRuntime> session) {
  co_await hopTo(MainActor::executor());
  std::shared_ptr<RecordingSessionController> self = shared_from_this();
  // Tested before arming again, so the watch lapses once the session ends or the user has chosen a
  // microphone.
  if (activeSession_ != session || stoppingSession_ || session->isMicrophoneChosenByUser) co_return;
  // Armed again first, so that a change during the switch is looked at too.
  watchSystemDefaultMicrophone(session);
  // A loop, since another transition may begin between the wake-up and this coroutine's turn on
  // the main actor.
  while (session->isTransitioning && activeSession_ == session) {
    co_await session->waitForTransitionCompletion();
    co_await hopTo(MainActor::executor());
  }
  // A stop or a choice by the user may have come during the wait.
  if (activeSession_ != session || stoppingSession_ || session->isMicrophoneChosenByUser) co_return;
  // Read after the wait, so the default in force now is followed and not one that was replaced
  // meanwhile.
  const std::optional<MicrophoneDevice> preferred = dependencies_.microphoneDevices->systemDefaultDevice();
  // No default input (it went away, or it is not a microphone): the
  // runtime's own fallback or the unavailable notice stands.
  if (!preferred) co_return;
  const AudioRecordingInputState& state = session->audioState;
  // The same device is skipped only while it is available; a default that the runtime has lost is
  // switched to again.
  if (state.isMicrophoneAvailable && state.microphoneDevice && state.microphoneDevice->uid == preferred->uid) co_return;
  co_await switchMicrophone(preferred->uid, session->record->id(), session->runtimeToken);
}

// One of three signs is enough: a retry mode left by a failed attempt, a recovery status of
// unconfirmed signal or unavailable, or the record's systemAudioUnavailable issue.
bool RecordingSessionController::canRetrySystemAudio(const ActiveRecordingRuntime& session) const {
  if (session.systemAudioRetryInputMode) return true;
  const Uuid recordID = session.record->id();
  auto status = systemAudioRecoveryStatusByRecordID_.find(recordID);
  if (status != systemAudioRecoveryStatusByRecordID_.end()) {
    const auto& event = status->second.event.value;
    if (std::holds_alternative<SystemAudioRecordingRecoveryEvent::SignalUnconfirmed>(event) ||
        std::holds_alternative<SystemAudioRecordingRecoveryEvent::Unavailable>(event)) {
      return true;
    }
  }
  auto issue = issuesByRecordID_.find(recordID);
  return issue != issuesByRecordID_.end() && issue->second.kind == RecordingSessionIssue::Kind::systemAudioUnavailable;
}

Task<void> RecordingSessionController::retrySystemAudio(Uuid recordID, RecordingRuntimeToken runtimeToken) {
  co_await hopTo(MainActor::executor());
  std::shared_ptr<RecordingSessionController> self = shared_from_this();
  std::shared_ptr<ActiveRecordingRuntime> session = activeSession_;
  // A segmented recording cannot restart system audio on its own: its
  // runtime always refuses.
  if (stoppingSession_ || !session || session->record->id() != recordID || session->runtimeToken != runtimeToken ||
      session->engineID != AudioRecordingEngineID::directCaptureStreamingAAC || session->isTransitioning ||
      !canRetrySystemAudio(*session)) {
    co_return;
  }
  const RecordingInputMode oldMode = session->inputMode;
  const std::optional<RecordingPauseReason> oldReason = session->pauseReason;
  const bool pausedByUser = oldReason == RecordingPauseReason::manual;
  session->isTransitioning = true;
  publishInputControlState(session);

  // Under a manual pause the engine recovers with none requested, and the mode with system audio
  // is only remembered for the resume.
  const RecordingInputMode requested = pausedByUser ? RecordingInputMode::none : microphoneRetryModeFor(oldMode);
  std::optional<AudioRecordingInputState> returned;
  std::exception_ptr failure;
  try {
    returned = co_await session->engine->recoverSystemAudio(requested);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await hopTo(MainActor::executor());

  if (activeSession_ == session && session->runtimeToken == runtimeToken) {
    if (!failure) {
      session->audioState = *returned;
      if (pausedByUser) {
        session->inputMode = microphoneRetryModeFor(oldMode);
      } else {
        followRuntime(*session);
      }
      session->systemAudioRetryInputMode.reset();
      auto issue = issuesByRecordID_.find(recordID);
      // An issue of another kind is not settled by this recovery and stays.
      if (issue != issuesByRecordID_.end() && issue->second.kind == RecordingSessionIssue::Kind::systemAudioUnavailable) {
        setIssue(recordID, std::nullopt);
      }
    } else {
      // The refusal itself is not shown: the issue and the offer say enough.
      session->audioState = session->engine->inputState();
      if (pausedByUser) {
        session->inputMode = oldMode;
      } else {
        followRuntime(*session);
      }
      // Keeps the offer open: canRetrySystemAudio accepts this value alone, so the user can try
      // again.
      session->systemAudioRetryInputMode = microphoneRetryModeFor(oldMode);
      auto issue = issuesByRecordID_.find(recordID);
      // Fills an empty place or renews its own kind, so an issue about something else is not
      // overwritten.
      if (issue == issuesByRecordID_.end() ||
          issue->second.kind == RecordingSessionIssue::Kind::systemAudioUnavailable) {
        setIssue(recordID, RecordingSessionIssue(RecordingSessionIssue::Kind::systemAudioUnavailable));
      }
      auto status = systemAudioRecoveryStatusByRecordID_.find(recordID);
      if (status == systemAudioRecoveryStatusByRecordID_.end() ||
          !std::holds_alternative<SystemAudioRecordingRecoveryEvent::Unavailable>(status->second.event.value)) {
        setSystemAudioRecoveryStatus(recordID, RecordingSystemAudioRecoveryStatus{
                                                   runtimeToken, {SystemAudioRecordingRecoveryEvent::Unavailable{}}});
      }
    }
  }
  // Ends the transition for a replaced session too. A failed retry raises no exception to the
  // caller; it shows only in the state set above.
  endTransition(session);
}

// Each issue gets a random ID when it is made, so a dismissal that arrives late cannot hide a
// newer issue. The issue is only marked and stays on the session until a later step replaces or
// clears it.
void RecordingSessionController::dismissMicrophoneIssue(const Uuid& recordID, const RecordingRuntimeToken& runtimeToken,
                                                        const Uuid& issueID) {
  std::shared_ptr<ActiveRecordingRuntime> session = activeSession_;
  if (!session || session->record->id() != recordID || session->runtimeToken != runtimeToken) return;
  if (!session->microphoneIssue || session->microphoneIssue->id != issueID) return;
  session->microphoneIssue->isDismissed = true;
  publishInputControlState(session);
}

}  // namespace korvello
