/*
 * Runs whichever callbacks a test has set at the session's hook points; the asynchronous ones
 * share one helper, the others are called directly.
 */
#include "recording/session/testing/scripted_recording_session_test_hooks.h"

namespace korvello::testing {

namespace {

// The coroutine keeps only a reference to the hook, so the hooks object must outlive the task. An
// unset hook finishes without suspending.
Task<void> runIfSet(const std::function<Task<void>()>& hook) {
  if (hook) co_await hook();
}

}  // namespace

Task<void> ScriptedRecordingSessionTestHooks::beforeSystemAudioInterruptionHandling() {
  return runIfSet(beforeSystemAudio);
}

Task<void> ScriptedRecordingSessionTestHooks::beforeMicrophoneInterruptionHandling() {
  return runIfSet(beforeMicrophone);
}

void ScriptedRecordingSessionTestHooks::systemAudioInterruptionHandled() {
  if (onSystemAudioHandled) onSystemAudioHandled();
}

void ScriptedRecordingSessionTestHooks::microphoneInterruptionHandled() {
  if (onMicrophoneHandled) onMicrophoneHandled();
}

Task<void> ScriptedRecordingSessionTestHooks::afterFinishedAudioPublish() { return runIfSet(afterPublish); }

Task<void> ScriptedRecordingSessionTestHooks::beforePersistedAudioPreparationSourceOpen() {
  return runIfSet(beforeSourceOpen);
}

}  // namespace korvello::testing
