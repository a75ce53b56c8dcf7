// The input-control state of the active session and the user's input
// commands: mute, unmute, pause and resume.
#include <exception>

#include "audio/runtime/audio_recording_runtime_error.h"
#include "core/concurrency/main_actor.h"
#include "records/record.h"
#include "recording/session/internal/active_recording_runtime.h"
#include "recording/session/internal/recording_session_controller.h"

namespace korvello {
namespace {

// Turns a mute, unmute, pause or resume into one input mode for the engine, then folds the
// engine's answer back into the active session and publishes a snapshot of it. A command is taken
// up only for the active session of the given record and only outside a transition. The
// isTransitioning flag then keeps further commands out while the engine call is awaited. Success,
// failure and a session replaced meanwhile all pass through endTransition, which lowers the flag,
// wakes the waiters and publishes again. Session state is touched on the main actor, so the code
// hops back there after the await.
RecordingInputControlState inputControlStateOf(const ActiveRecordingRuntime& session) {
  RecordingInputControlState state;
  state.inputMode = session.inputMode;
  state.microphoneMuted = !includesMicrophone(session.inputMode);
  state.systemAudioMuted = !includesSystemAudio(session.inputMode);
  state.isSystemAudioAvailable = session.audioState.isSystemAudioAvailable;
  state.isMicrophoneAvailable = session.audioState.isMicrophoneAvailable;
  if (session.audioState.microphoneDevice) {
    state.activeMicrophoneUID = session.audioState.microphoneDevice->uid;
    state.activeMicrophoneName = session.audioState.microphoneDevice->name;
  }
  state.microphoneSelection = session.microphoneSelection;
  if (!session.microphoneSelection.isSystemDefault()) {
    state.requestedMicrophoneName = session.microphoneSelection.deviceName();
  }
  state.pauseReason = session.pauseReason;
  state.isTransitioning = session.isTransitioning;
  state.pendingMicrophoneUID = session.pendingMicrophoneUID;
  state.microphoneIssue = session.microphoneIssue;
  return state;
}

}  // namespace

void RecordingSessionController::publishInputControlState(const std::shared_ptr<ActiveRecordingRuntime>& session) {
  if (!session || session != activeSession_) return;
  // One instant serves both the duration update and the sample, so the two cannot disagree about
  // the time passed.
  const MonotonicClock::time_point now = durationNow_.now();
  // Time spent paused is folded out before the sample is taken.
  if (session->duration) session->duration->update(session->pauseReason.has_value(), now);
  publishDurationSample(session, now);
  setInputControlState(session->record->id(), inputControlStateOf(*session));
}

// The flag falls before the waiters wake, because they test it again. For a replaced session the
// publishing drops out, but its waiters are still released.
void RecordingSessionController::endTransition(const std::shared_ptr<ActiveRecordingRuntime>& session) {
  session->isTransitioning = false;
  session->resumeTransitionWaiters();
  publishInputControlState(session);
}

Task<void> RecordingSessionController::applyInputControl(RecordingInputControl control, Uuid recordID) {
  co_await hopTo(MainActor::executor());
  std::shared_ptr<ActiveRecordingRuntime> session = activeSession_;
  if (!session || session->record->id() != recordID || session->isTransitioning) co_return;

  const RecordingInputMode oldMode = session->inputMode;
  const std::optional<RecordingPauseReason> oldReason = session->pauseReason;
  const bool wasPausedByUser = oldReason == RecordingPauseReason::manual;
  // Null for pause and resume, so those two are tested first and the mute branches alone read
  // through it.
  const auto* setMuted = std::get_if<RecordingInputControl::SetMuted>(&control.value);

  RecordingInputMode target = oldMode;
  bool staysPaused = false;
  if (std::holds_alternative<RecordingInputControl::Pause>(control.value)) {
    staysPaused = true;
  } else if (std::holds_alternative<RecordingInputControl::Resume>(control.value)) {
    staysPaused = false;
  } else if (setMuted->source == AudioInputSource::microphone) {
    if (!session->audioState.isMicrophoneAvailable) co_return;
    // Muting during a manual pause keeps the pause and changes only the remembered mode. Paused
    // with both sources, a microphone mute leaves system audio as the mode to resume, while the
    // engine is still asked for none.
    staysPaused = wasPausedByUser;
    target = session->audioState.isSystemAudioAvailable
                 ? recordingInputMode(!setMuted->muted, includesSystemAudio(oldMode))
                 : recordingInputMode(!setMuted->muted, false);
  } else {
    if (!session->audioState.isSystemAudioAvailable) co_return;
    staysPaused = wasPausedByUser;
    target = recordingInputMode(includesMicrophone(oldMode), !setMuted->muted);
  }

  const RecordingInputMode effective = availablePart(target, session->engine->inputState());
  // A paused engine is asked for none, while effective keeps the mode that a later resume starts
  // from.
  const RecordingInputMode requested = staysPaused ? RecordingInputMode::none : effective;
  session->isTransitioning = true;
  publishInputControlState(session);

  std::optional<AudioRecordingInputState> returned;
  // The exception is stored because a coroutine cannot await inside a catch handler, and the hop
  // back is needed after a failure too.
  std::exception_ptr failure;
  try {
    // Coroutine rule: named await.
    AudioRecordingInputConfiguration configuration{requested, AudioRecordingInputConfiguration::KeepCurrent{}};
    returned = co_await session->engine->apply(configuration);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await hopTo(MainActor::executor());

  // A stop replaced the session meanwhile: nothing the runtime said belongs
  // to the active session any more, and its refusal is nobody's to see.
  if (activeSession_ != session) {
    endTransition(session);
    co_return;
  }

  if (!failure) {
    session->audioState = *returned;
    // Under a manual pause the engine was asked for none, so taking over its mode would lose what
    // to resume.
    session->inputMode = staysPaused ? availablePart(effective, *returned) : returned->inputMode;
    if (staysPaused) {
      session->pauseReason = RecordingPauseReason::manual;
    } else if (returned->inputMode == RecordingInputMode::none) {
      // Muting the last running source ends here, not in a manual pause. A later unmute therefore
      // finds wasPausedByUser false and starts the input at once.
      session->pauseReason = RecordingPauseReason::noActiveInputs;
    } else {
      session->pauseReason.reset();
    }
    if (setMuted && setMuted->source == AudioInputSource::microphone) {
      session->isMicrophoneManuallyMuted = setMuted->muted;
      if (!setMuted->muted) session->microphoneIssue.reset();
    }
    if (setMuted && setMuted->source == AudioInputSource::systemAudio && setMuted->muted) {
      session->systemAudioRetryInputMode.reset();
      setSystemAudioRecoveryStatus(recordID, std::nullopt);
    }
    auto issue = issuesByRecordID_.find(recordID);
    if (issue != issuesByRecordID_.end() && issue->second.kind == RecordingSessionIssue::Kind::sourceResumeFailed) {
      const AudioInputSource failed = issue->second.source;
      // Muting or unmuting the failed source settles its issue. A resume settles it only if that
      // source runs again, and a pause leaves it standing.
      const bool clears = setMuted ? setMuted->source == failed
                                   : std::holds_alternative<RecordingInputControl::Resume>(control.value) &&
                                         includes(returned->inputMode, failed);
      if (clears) setIssue(recordID, std::nullopt);
    }
    endTransition(session);
    co_return;
  }

  // The call may have failed halfway, so the engine is asked for its present state. A session
  // paused by the user stays paused with its old mode, and a failed pause does not leave a manual
  // mark.
  session->audioState = session->engine->inputState();
  if (wasPausedByUser) {
    session->inputMode = availablePart(oldMode, session->audioState);
    session->pauseReason = RecordingPauseReason::manual;
  } else {
    session->inputMode = session->audioState.inputMode;
    session->pauseReason =
        session->inputMode == RecordingInputMode::none ? std::optional(RecordingPauseReason::noActiveInputs) : oldReason;
  }
  const std::string description = localizedDescription(failure);
  try {
    // Rethrown here only to sort by type: a microphone failure goes on the session, the others on
    // the record.
    std::rethrow_exception(failure);
  } catch (const AudioRecordingSourceFailure& sourceFailure) {
    if (sourceFailure.source() == AudioInputSource::systemAudio) {
      setIssue(recordID, RecordingSessionIssue::sourceResumeFailed(AudioInputSource::systemAudio, description));
    } else {
      const FeedbackIssue feedback{FeedbackStage::recordingRuntime, FeedbackCause::recordingFailed};
      session->microphoneIssue = RecordingMicrophoneIssue{
          Uuid::random(), RecordingSessionIssue::sourceResumeFailed(AudioInputSource::microphone, description),
          session->audioState.microphoneGeneration, feedback, false};
      recordFeedbackIssue(recordID, feedback);
    }
  } catch (...) {
    setIssue(recordID, RecordingSessionIssue::audioRecordingFailed(description));
  }
  endTransition(session);
  std::rethrow_exception(failure);
}

}  // namespace korvello
