// What a running recording's runtime reports on its own: a source lost or
// back, a microphone fallback, the steps of a system-audio recovery, and a
// failure for good, which stops the recording.
#include <algorithm>
#include <functional>
#include <utility>

#include "core/concurrency/main_actor.h"
#include "records/record.h"
#include "recording/session/internal/active_recording_runtime.h"
#include "recording/session/recording_input_control.h"
#include "recording/session/internal/recording_session_controller.h"
#include "recording/session/internal/recording_session_lifecycle_operation.h"

namespace korvello {
namespace {

// Gives the mode to ask for when system audio is tried again. The result includes system audio
// whatever the reference; only the microphone depends on it. A reference with a microphone gives
// microphoneAndSystemAudio, any other gives systemAudioOnly.
RecordingInputMode retryModeFor(RecordingInputMode reference) {
  return includesMicrophone(reference) ? RecordingInputMode::microphoneAndSystemAudio
                                       : RecordingInputMode::systemAudioOnly;
}

// Recovered and Unavailable name their source, so they are judged by it. Whatever falls through,
// such as a microphone fallback, counts as a microphone event. The answer picks the test hooks and
// decides whether the event must pass the microphone generation check.
bool isSystemAudioSourceEvent(const AudioRecordingSourceIssue& issue) {
  if (const auto* recovered = std::get_if<AudioRecordingSourceIssue::Recovered>(&issue.value)) {
    return recovered->source == AudioInputSource::systemAudio;
  }
  if (const auto* unavailable = std::get_if<AudioRecordingSourceIssue::Unavailable>(&issue.value)) {
    return unavailable->source == AudioInputSource::systemAudio;
  }
  return false;
}

}  // namespace

// The arguments are taken by value because the coroutine suspends before it uses them, and a
// caller's references could be gone by then. Each handler compares the record and token again,
// since the run that sent the event may have ended in the meantime.
Task<void> RecordingSessionController::handleRuntimeEvent(AudioRecordingEvent event, Uuid recordID,
                                                          RecordingRuntimeToken runtimeToken) {
  co_await hopTo(MainActor::executor());
  std::shared_ptr<RecordingSessionController> self = shared_from_this();
  if (auto* fatal = std::get_if<AudioRecordingEvent::Fatal>(&event.value)) {
    co_await handleFatalEvent(fatal->failure, recordID, runtimeToken);
  } else if (auto* recovery = std::get_if<AudioRecordingEvent::SystemAudioRecovery>(&event.value)) {
    handleSystemAudioRecoveryEvent(*recovery, recordID, runtimeToken);
  } else {
    // std::get throws on any other alternative, so a new kind of event needs its own branch above
    // this one.
    co_await handleSourceChangedEvent(std::get<AudioRecordingEvent::SourceChanged>(std::move(event.value)), recordID,
                                      runtimeToken);
  }
}

Task<void> RecordingSessionController::handleFatalEvent(AudioRecordingFailure failure, Uuid recordID,
                                                        RecordingRuntimeToken runtimeToken) {
  // A run that is still starting reports its failure through the start.
  if (std::shared_ptr<RecordingSessionLifecycleOperation> starting = startingSession_;
      starting && starting->recordID == recordID && starting->runtimeToken == runtimeToken &&
      (!activeSession_ || activeSession_->runtimeToken != runtimeToken)) {
    // The run is not the active session yet, so there is nothing to stop here. The failure is left
    // with the start operation, which is cancelled only if recording the failure returns true.
    if (starting->recordSharedFatalError(failure)) starting->cancel();
    co_return;
  }
  std::shared_ptr<ActiveRecordingRuntime> session = activeSession_;
  // A fatalError already set means an earlier failure is stopping this run. Later ones end here,
  // so the first failure is kept and the stop is requested once.
  if (!session || session->record->id() != recordID || session->runtimeToken != runtimeToken || session->fatalError) {
    co_return;
  }
  session->fatalError = failure;
  // A failed write has kept the audio written before it: the stop says
  // what became of it, and nothing claims meanwhile that it was lost.
  if (!failure.isAudioFileWriteFailure()) setIssue(recordID, RecordingSessionIssue::audioRuntimeFailed(failure.message()));
  RecordingSessionStopResult result = co_await stop(recordID, false);
  co_await hopTo(MainActor::executor());
  // The record may have been given a newer run while the stop was awaited. Only a token that is
  // still the latest may report its result; otherwise an old run's outcome would be taken for the
  // new one's.
  auto latest = latestRuntimeTokensByRecordID_.find(recordID);
  if (latest != latestRuntimeTokensByRecordID_.end() && latest->second == runtimeToken) {
    recordTerminalCompletion(RecordingSessionTerminalCompletion{recordID, runtimeToken, std::move(result)});
  }
}

// Runs without suspending, so the session matched at the top needs a second look only after the
// calls that set an issue.
void RecordingSessionController::handleSystemAudioRecoveryEvent(const AudioRecordingEvent::SystemAudioRecovery& event,
                                                                const Uuid& recordID,
                                                                const RecordingRuntimeToken& runtimeToken) {
  std::shared_ptr<ActiveRecordingRuntime> session = activeSession_;
  if (!session || session->record->id() != recordID || session->runtimeToken != runtimeToken) return;
  // Read before the event's state overwrites it, because the new state may already lack the lost
  // source.
  const RecordingInputMode previousRuntimeMode = session->audioState.inputMode;
  session->audioState = event.state;
  if (std::holds_alternative<SystemAudioRecordingRecoveryEvent::Unavailable>(event.event.value)) {
    const bool pausedByUser = session->pauseReason == RecordingPauseReason::manual;
    // Only the first loss sets the retry mode; a repeated Unavailable would otherwise derive it
    // from a mode already reduced. During a manual pause the session's own inputMode is the
    // reference instead of the runtime's. Example: microphone and system audio were running,
    // system audio is lost, and the retry mode becomes microphoneAndSystemAudio.
    if (!session->systemAudioRetryInputMode) {
      session->systemAudioRetryInputMode = retryModeFor(pausedByUser ? session->inputMode : previousRuntimeMode);
    }
    session->audioState = session->engine->inputState();
    if (!pausedByUser) {
      session->inputMode = session->audioState.inputMode;
      if (session->inputMode == RecordingInputMode::none) session->pauseReason = RecordingPauseReason::noActiveInputs;
    } else {
      // A manual pause keeps its reason, and the chosen inputs are only cut down to those still
      // available.
      session->inputMode = availablePart(session->inputMode, session->audioState);
    }
    // A problem of another kind already shown stays the record's issue.
    auto issue = issuesByRecordID_.find(recordID);
    if (issue == issuesByRecordID_.end() || issue->second.kind == RecordingSessionIssue::Kind::systemAudioUnavailable) {
      setIssue(recordID, RecordingSessionIssue(RecordingSessionIssue::Kind::systemAudioUnavailable));
    }
  }
  if (activeSession_ == session) {
    setSystemAudioRecoveryStatus(recordID, RecordingSystemAudioRecoveryStatus{runtimeToken, event.event});
    publishInputControlState(session);
  }
}

Task<void> RecordingSessionController::handleSourceChangedEvent(AudioRecordingEvent::SourceChanged event,
                                                                Uuid recordID, RecordingRuntimeToken runtimeToken) {
  const bool systemAudioEvent = isSystemAudioSourceEvent(event.issue);
  if (systemAudioEvent) {
    co_await dependencies_.testHooks->beforeSystemAudioInterruptionHandling();
  } else {
    co_await dependencies_.testHooks->beforeMicrophoneInterruptionHandling();
  }
  co_await hopTo(MainActor::executor());
  // Orders microphone setups: an event with a lower generation than the session's describes a
  // setup already replaced. System audio events are exempt from this comparison.
  const std::uint64_t eventGeneration = event.state.microphoneGeneration;

  std::shared_ptr<ActiveRecordingRuntime> session = activeSession_;
  bool applies = session && session->record->id() == recordID && session->runtimeToken == runtimeToken &&
                 (systemAudioEvent || eventGeneration >= session->audioState.microphoneGeneration);
  if (applies) {
    // Source events never apply in the middle of an input operation; they
    // wait and look again, since the operation may have replaced the
    // microphone setup they describe.
    while (session->isTransitioning && activeSession_ == session) {
      co_await session->waitForTransitionCompletion();
      co_await hopTo(MainActor::executor());
    }
    // The engine may be ahead of the session's copy, so the higher generation counts. With 3 in
    // the session and 4 in the engine, an event of generation 3 is dropped.
    applies = activeSession_ == session &&
              (systemAudioEvent || eventGeneration >= std::max(session->audioState.microphoneGeneration,
                                                               session->engine->inputState().microphoneGeneration));
  }
  if (!applies) {
    runInterruptionHandledHook(systemAudioEvent);
    co_return;
  }

  // Nothing suspends between the last look at this flag and setting it, so no other main actor
  // work can start a transition in between.
  session->isTransitioning = true;
  const RecordingInputMode previousRuntimeMode = session->audioState.inputMode;
  // Taken from the engine rather than the event, whose state may have aged during the wait.
  session->audioState = session->engine->inputState();
  if (!std::holds_alternative<AudioRecordingSourceIssue::Recovered>(event.issue.value)) {
    if (session->pauseReason != RecordingPauseReason::manual) {
      session->inputMode = session->audioState.inputMode;
      if (session->inputMode == RecordingInputMode::none) {
        session->pauseReason = RecordingPauseReason::noActiveInputs;
        publishInputControlState(session);
      }
    } else {
      session->inputMode = availablePart(session->inputMode, session->audioState);
    }
    // Publishing above may have ended the session. The flag is cleared and the waiters are resumed
    // even so, or a handler suspended in the loop above would never wake to see that its session
    // is gone.
    if (activeSession_ != session) {
      session->isTransitioning = false;
      session->resumeTransitionWaiters();
      runInterruptionHandledHook(systemAudioEvent);
      co_return;
    }
    std::optional<RecordingSessionIssue> expected;
    if (const auto* unavailable = std::get_if<AudioRecordingSourceIssue::Unavailable>(&event.issue.value)) {
      if (unavailable->source == AudioInputSource::systemAudio) {
        session->systemAudioRetryInputMode = retryModeFor(previousRuntimeMode);
        setIssue(recordID, RecordingSessionIssue(RecordingSessionIssue::Kind::systemAudioUnavailable));
      } else {
        expected = RecordingSessionIssue::microphoneUnavailable(session->microphoneSelection, std::nullopt);
      }
    } else {
      // Recovered and Unavailable are ruled out by now, which leaves the fallback. A further
      // alternative needs a branch of its own before this std::get.
      const auto& fallback = std::get<AudioRecordingSourceIssue::MicrophoneFallback>(event.issue.value);
      expected = RecordingSessionIssue::microphoneFallback(session->microphoneSelection, fallback.device.name);
    }
    if (expected) {
      const std::uint64_t generation = session->audioState.microphoneGeneration;
      // The same problem of the same setup keeps its identity, so a
      // dismissed issue stays dismissed.
      const bool same = session->microphoneIssue && session->microphoneIssue->sourceGeneration == generation &&
                        session->microphoneIssue->issue == *expected;
      // The same issue at generation 4 keeps its random id; at generation 5 it gets a new one and
      // counts as not yet dismissed.
      if (!same) {
        session->microphoneIssue = RecordingMicrophoneIssue{Uuid::random(), *expected, generation, std::nullopt, false};
      }
    }
  }
  // Reached for Recovered too, where only the audio state was refreshed.
  publishInputControlState(session);
  endTransition(session);
  runInterruptionHandledHook(systemAudioEvent);
}

}  // namespace korvello
