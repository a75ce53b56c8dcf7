/*
 * Plays a recording runtime from a script: calls are logged, then may wait on a stored
 * continuation, then answer from what the test set. Answers come from a queue or a single field,
 * and without one the requested input mode is cut down to the sources marked available in the
 * state. That state carries over from call to call, so one answer shapes the next default.
 */
#include "recording/session/testing/scripted_audio_recording_runtime.h"

#include "recording/session/recording_input_control.h"

namespace korvello::testing {

Task<AudioRecordingInputState> ScriptedAudioRecordingRuntime::start(AudioRecordingInputConfiguration configuration,
                                                                    std::weak_ptr<AudioRecordingSink> startSink) {
  calls.push_back("start");
  startConfigurations.push_back(configuration);
  // Stored before the hold, so a test can already send events to the sink while start is waiting.
  sink = std::move(startSink);
  if (holdsStart) {
    co_await withCheckedContinuation<void>(
        [this](CheckedContinuation<void> continuation) { heldStart_ = continuation; });
  }
  // The fatal error is set before the cancellation check and the scripted error, so it stays
  // readable even when either of them makes start throw.
  if (fatalDuringStart) fatalError = *fatalDuringStart;
  if (std::shared_ptr<AudioRecordingSink> session = sink.lock()) session->checkCancellation();
  if (startError) std::rethrow_exception(startError);
  if (startState) {
    state = *startState;
  } else {
    state.inputMode = availablePart(configuration.inputMode, state);
  }
  co_return state;
}

void ScriptedAudioRecordingRuntime::releaseStart() {
  if (!heldStart_) return;
  // The continuation is copied out and the slot cleared before resuming, since the resumed
  // coroutine may run at once and must not find itself still marked as held.
  CheckedContinuation<void> continuation = *heldStart_;
  heldStart_.reset();
  continuation.resume();
}

Task<AudioRecordingInputState> ScriptedAudioRecordingRuntime::apply(AudioRecordingInputConfiguration configuration) {
  calls.push_back("apply");
  applied.push_back(configuration);
  if (holdsApply) {
    co_await withCheckedContinuation<void>([this](CheckedContinuation<void> continuation) { held_ = continuation; });
  }
  Answer answer;
  if (!answers.empty()) {
    answer = answers.front();
    answers.pop_front();
  }
  // State and error can be combined: with both, the new state is kept and the call still throws.
  // An error alone leaves the state as it was.
  if (answer.state) {
    state = *answer.state;
  } else if (!answer.error) {
    state.inputMode = availablePart(configuration.inputMode, state);
  }
  if (answer.error) std::rethrow_exception(answer.error);
  co_return state;
}

void ScriptedAudioRecordingRuntime::release() {
  if (!held_) return;
  CheckedContinuation<void> continuation = *held_;
  held_.reset();
  continuation.resume();
}

Task<AudioRecordingInputState> ScriptedAudioRecordingRuntime::recoverSystemAudio(RecordingInputMode inputMode) {
  calls.push_back("recoverSystemAudio");
  Answer answer;
  if (!recoverAnswers.empty()) {
    answer = recoverAnswers.front();
    recoverAnswers.pop_front();
  }
  if (answer.state) {
    state = *answer.state;
  } else if (!answer.error) {
    // Marked available first, because availablePart reads this state and would otherwise cut
    // system audio from the requested mode.
    state.isSystemAudioAvailable = true;
    state.inputMode = availablePart(inputMode, state);
  }
  if (answer.error) std::rethrow_exception(answer.error);
  co_return state;
}

void ScriptedAudioRecordingRuntime::releaseFinish() {
  if (!heldFinish_) return;
  CheckedContinuation<void> continuation = *heldFinish_;
  heldFinish_.reset();
  continuation.resume();
}

Task<AudioRecordingResult> ScriptedAudioRecordingRuntime::finish() {
  calls.push_back("finish");
  if (holdsFinish) {
    co_await withCheckedContinuation<void>(
        [this](CheckedContinuation<void> continuation) { heldFinish_ = continuation; });
  }
  if (onFinish) co_return onFinish();
  co_return AudioRecordingResult{};
}

Task<void> ScriptedAudioRecordingRuntime::cancel() {
  calls.push_back("cancel");
  if (onCancel) onCancel();
  co_return;
}

Task<void> ScriptedAudioRecordingRuntime::abortUnacceptedCapture() {
  calls.push_back("abortUnacceptedCapture");
  if (abortError) std::rethrow_exception(abortError);
  co_return;
}

}  // namespace korvello::testing
