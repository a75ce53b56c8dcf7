/*
 * Builds a controller whose clock, record saver and diagnostics the test controls, and hand-made
 * sessions to put in it. The constructor wires the controller's callbacks back to the harness, the
 * session makers tie each session to that controller, and activate() places one in the active
 * slot. Controller and session durations share the manual clock, as do the level meters by
 * default, so advanceSeconds() moves them together. activate() needs the controller and so must
 * come before shutDown().
 */
#include "recording/session/testing/recording_session_controller_harness.h"
#include "recording/session/testing/recording_session_controller_test_access.h"

#include <chrono>

namespace korvello::testing {

using ControllerAccess = RecordingSessionControllerTestAccess;

RecordingSessionControllerHarness::RecordingSessionControllerHarness(TestMainLoop& loop,
                                                                     RecordingSessionDependencies dependencies,
                                                                     const MonotonicClock* meterClock)
    : loop(loop), diagnostics([] { return Date{}; }), meterClock_(meterClock ? meterClock : &clock) {
  // The callbacks capture this, so the harness must stay at one address, which its deleted copy
  // operations ensure.
  controller = RecordingSessionController::make(
      std::move(dependencies), [this](const FeedbackIssue& issue) { diagnostics.record(issue); }, [this](Record& record) {
        // Looked up at each save, so a test can swap the saver after construction; with none set,
        // a save does nothing and succeeds.
        if (recordSaver) recordSaver(record);
      },
      [this] { return std::make_shared<RecordingAudioLevelMeter>(*meterClock_); }, clock);
}

RecordingSessionControllerHarness::~RecordingSessionControllerHarness() { shutDown(); }

void RecordingSessionControllerHarness::shutDown() {
  // Makes a second call harmless, as when a test shuts down itself and the destructor follows.
  if (!controller) return;
  controller.reset();
  // Runs after the controller is released and while the clock still exists, so tasks that are
  // ending can still read it.
  loop.runUntilIdle();
}

std::shared_ptr<ActiveRecordingRuntime> RecordingSessionControllerHarness::makeSession(
    std::shared_ptr<Record> record, std::shared_ptr<AudioRecordingRuntime> runtime, AudioRecordingInputState state,
    MicrophoneSelection selection, RecordingRuntimeToken token) {
  auto session = std::make_shared<ActiveRecordingRuntime>(
      std::move(record), token, AudioRecordingEngineID::directCaptureStreamingAAC, std::move(runtime),
      std::move(selection), std::make_shared<RecordingAudioLevelMeter>(*meterClock_), FileURL::file("staging.m4a"),
      nullptr, controller);
  session->audioState = state;
  session->inputMode = state.inputMode;
  // Must come before the duration is made, which takes from pauseReason whether it starts paused.
  if (state.inputMode == RecordingInputMode::none) session->pauseReason = RecordingPauseReason::noActiveInputs;
  session->duration = RecordingSessionDuration::started(clock.now(), session->pauseReason.has_value());
  return session;
}

std::shared_ptr<ActiveRecordingRuntime> RecordingSessionControllerHarness::makeSession(
    std::shared_ptr<Record> record, std::shared_ptr<AudioRecordingRuntime> runtime, AudioRecordingInputState state,
    AudioRecordingEngineID engineID, FileURL stagingAudioURL, std::shared_ptr<ProgressiveAudioFeed> feed,
    RecordingRuntimeToken token) {
  auto session = std::make_shared<ActiveRecordingRuntime>(
      std::move(record), token, engineID, std::move(runtime),
      MicrophoneSelection::systemDefault(), std::make_shared<RecordingAudioLevelMeter>(*meterClock_),
      std::move(stagingAudioURL), std::move(feed), controller);
  session->audioState = state;
  session->inputMode = state.inputMode;
  if (state.inputMode == RecordingInputMode::none) session->pauseReason = RecordingPauseReason::noActiveInputs;
  session->duration = RecordingSessionDuration::started(clock.now(), session->pauseReason.has_value());
  return session;
}

std::shared_ptr<ActiveRecordingRuntime> RecordingSessionControllerHarness::makeScriptedSession(
    std::shared_ptr<Record> record, AudioRecordingInputState state,
    std::shared_ptr<ScriptedAudioRecordingRuntime>* runtime, MicrophoneSelection selection) {
  auto scripted = std::make_shared<ScriptedAudioRecordingRuntime>();
  // The runtime reports the same state that the session is given, so the two agree from the start.
  scripted->state = state;
  if (runtime) *runtime = scripted;
  return makeSession(std::move(record), scripted, state, std::move(selection));
}

void RecordingSessionControllerHarness::activate(const std::shared_ptr<ActiveRecordingRuntime>& session) {
  ControllerAccess::placeActiveSession(*controller, session);
  // Lets work triggered by the placement run before the test goes on.
  loop.runUntilIdle();
}

void RecordingSessionControllerHarness::advanceSeconds(int seconds) {
  for (int i = 0; i < seconds; ++i) {
    // Single-second steps let work due at each second run at that time; one jump of 4 seconds
    // would show it only the last.
    clock.advance(std::chrono::seconds(1));
    loop.runUntilIdle();
  }
}

AudioRecordingInputState bothSourcesState() {
  AudioRecordingInputState state;
  state.inputMode = RecordingInputMode::microphoneAndSystemAudio;
  state.microphoneDevice = MicrophoneDevice{7, "usb", "USB Mic"};
  state.isMicrophoneAvailable = true;
  state.isSystemAudioAvailable = true;
  state.microphoneGeneration = 1;
  return state;
}

}  // namespace korvello::testing
