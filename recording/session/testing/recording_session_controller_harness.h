// A controller for tests: a manual monotonic clock, a real feedback
// diagnostics that receives the recorded issues, and sessions built around
// scripted runtimes and real level meters, placed in the active slot as the
// runtime start does.
//
// The controller's record saver runs `recordSaver`, which a test may set
// to the store's save or to a failure.
//
// Main actor only; made, driven and destroyed on the test's thread with its
// `TestMainLoop` alive. `shutDown()` (also run by the destructor) cancels the
// sampling task and lets it end before the clock goes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <optional>
#include <vector>

#include "audio/support/recording_audio_level_meter.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/monotonic_clock.h"
#include "records/record.h"
#include "recording/session/internal/active_recording_runtime.h"
#include "recording/session/internal/recording_session_controller.h"
#include "recording/session/testing/scripted_audio_recording_runtime.h"
#include "feedback/feedback_diagnostics.h"

namespace korvello::testing {

class RecordingSessionControllerHarness {
public:
  // `meterClock`: the clock of the sessions' level meters; the manual clock
  // when none is given.
  explicit RecordingSessionControllerHarness(TestMainLoop& loop, RecordingSessionDependencies dependencies = {},
                                             const MonotonicClock* meterClock = nullptr);
  ~RecordingSessionControllerHarness();
  RecordingSessionControllerHarness(const RecordingSessionControllerHarness&) = delete;
  RecordingSessionControllerHarness& operator=(const RecordingSessionControllerHarness&) = delete;

  // A session of `record` whose runtime reports `state`, recording in the
  // state's mode (paused for `noActiveInputs` when that is none) with a
  // duration from now. As the session of a start, it reports to the
  // controller.
  std::shared_ptr<ActiveRecordingRuntime> makeSession(
      std::shared_ptr<Record> record, std::shared_ptr<AudioRecordingRuntime> runtime, AudioRecordingInputState state,
      MicrophoneSelection selection = MicrophoneSelection::systemDefault(),
      RecordingRuntimeToken token = RecordingRuntimeToken::random());
  // The same with a new scripted runtime, returned through `runtime`.
  std::shared_ptr<ActiveRecordingRuntime> makeScriptedSession(
      std::shared_ptr<Record> record, AudioRecordingInputState state,
      std::shared_ptr<ScriptedAudioRecordingRuntime>* runtime = nullptr,
      MicrophoneSelection selection = MicrophoneSelection::systemDefault());
  // A session as a start leaves it for a stop: the engine, where the
  // runtime writes, and the progressive feed, if any.
  std::shared_ptr<ActiveRecordingRuntime> makeSession(
      std::shared_ptr<Record> record, std::shared_ptr<AudioRecordingRuntime> runtime, AudioRecordingInputState state,
      AudioRecordingEngineID engineID, FileURL stagingAudioURL,
      std::shared_ptr<ProgressiveAudioFeed> feed = nullptr,
      RecordingRuntimeToken token = RecordingRuntimeToken::random());
  // Places the session in the active slot.
  void activate(const std::shared_ptr<ActiveRecordingRuntime>& session);

  // Advances the clock by whole seconds, one tick at a time, running the
  // main loop after each.
  void advanceSeconds(int seconds);
  void shutDown();

  TestMainLoop& loop;
  ManualClock clock;
  FeedbackDiagnostics diagnostics;
  std::shared_ptr<RecordingSessionController> controller;
  // What the controller's record saver runs; nothing when empty.
  std::function<void(Record&)> recordSaver;

private:
  const MonotonicClock* meterClock_;
};

// Both sources available, capturing both, on a microphone "usb".
AudioRecordingInputState bothSourcesState();

}  // namespace korvello::testing
