// The pause-aware duration of a recording on the monotonic clock, its
// one-second sampling, and freezing it at the stop.
#include "recording/session/internal/recording_session_duration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <type_traits>

#include "records/testing/main_actor_run.h"
#include "records/testing/test_record.h"
#include "recording/session/internal/recording_session_lifecycle_operation.h"
#include "recording/session/testing/recording_session_controller_harness.h"
#include "recording/session/testing/recording_session_controller_test_access.h"

namespace korvello {
namespace {

using ControllerAccess = RecordingSessionControllerTestAccess;

using namespace std::chrono_literals;
using testing::bothSourcesState;
using testing::makeTestRecord;
using testing::RecordingSessionControllerHarness;

// Recorded time is measured on the monotonic clock: a wall clock set forward
// an hour, or a machine asleep, has no way into a duration.
static_assert(std::is_same_v<decltype(RecordingSessionDuration::activeIntervalStart),
                             std::optional<MonotonicClock::time_point>>);

// Recorded time is what ran between pauses: 10 s up to the pause at t0+10, nothing until t0+15,
// then 3 s up to t0+18, which makes 13.
TEST(RecordingSessionDurationTest, PausesAreLeftOutAndAnEarlierClockCountsAsNothing) {
  const MonotonicClock::time_point t0{100s};
  RecordingSessionDuration duration = RecordingSessionDuration::started(t0, false);
  duration.update(true, t0 + 10s);
  EXPECT_EQ(duration.value(t0 + 15s), 10.0) << "paused";
  duration.update(false, t0 + 15s);
  // A repeated running update must not move the interval's start from t0+15 to t0+16; if it did,
  // the value at t0+18 would be 12 instead of 13.
  duration.update(false, t0 + 16s);
  EXPECT_EQ(duration.value(t0 + 18s), 13.0) << "a running interval stays where it began";
  // The interval began at t0+15, so t0+14 would give minus one second. It counts as zero and
  // leaves the accumulated 10.
  EXPECT_EQ(duration.value(t0 + 14s), 10.0) << "a time before the interval's start";
  duration.finish(t0 + 18s);
  // After the finish, neither a resume nor a second finish adds time, so the value at t0+50 is
  // still 13.
  duration.update(false, t0 + 30s);
  duration.finish(t0 + 40s);
  EXPECT_EQ(duration.accumulated, 13.0);
  EXPECT_EQ(duration.value(t0 + 50s), 13.0);
}

// Drives the controller's sampling with the harness's clock: seconds pass only through
// advanceSeconds, which makes exact comparisons of the durations possible.
class RecordingSessionDurationControllerTest : public ::testing::Test {
protected:
  void pause() { control(RecordingInputControl::pause()); }
  void resume() { control(RecordingInputControl::resume()); }
  void control(RecordingInputControl command) {
    ASSERT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
      co_await ControllerAccess::applyInputControl(*h.controller, command, recordID);
    }));
  }

  TestMainLoop loop;
  RecordingSessionControllerHarness h{loop};
  const Uuid recordID = Uuid::random();
};

// Ten seconds run, five paused and three more give 13, and the freeze has to return that same
// number and leave it as the last sample.
TEST_F(RecordingSessionDurationControllerTest, TenSecondsPausedFiveThenThreeMoreFreezeAtThirteen) {
  auto session = h.makeScriptedSession(makeTestRecord(recordID, "Weekly"), bothSourcesState());
  h.activate(session);
  h.advanceSeconds(10);
  EXPECT_EQ(h.controller->durationSample()->duration, 10.0) << "sampled every second";
  pause();
  h.advanceSeconds(5);
  EXPECT_EQ(h.controller->durationSample()->duration, 10.0) << "paused samples repeat";
  resume();
  h.advanceSeconds(3);
  EXPECT_EQ(ControllerAccess::finishDuration(*h.controller, recordID, session->runtimeToken), 13.0);
  EXPECT_EQ(h.controller->durationSample()->duration, 13.0);
  EXPECT_EQ(h.clock.sleeperCount(), 0u) << "freezing ends the sampling";
  EXPECT_FALSE(ControllerAccess::hasDurationSampleTask(*h.controller));

  // The observer is added after the freeze, so the final sample itself is not counted. Four more
  // seconds and a second freeze must then publish nothing.
  int changes = 0;
  auto token = h.controller->observationRegistrar().observe(RecordingSessionController::kDurationSample,
                                                            [&] { ++changes; });
  h.advanceSeconds(4);
  EXPECT_EQ(ControllerAccess::finishDuration(*h.controller, recordID, session->runtimeToken), 13.0)
      << "a second freeze";
  EXPECT_EQ(changes, 0);
  EXPECT_TRUE(session->duration->isFinished);
}

// With no source available the session is made already paused, so no interval ever starts and five
// seconds on the clock add nothing.
TEST_F(RecordingSessionDurationControllerTest, StartPausedForNoActiveInputsStaysAtZero) {
  AudioRecordingInputState silent = bothSourcesState();
  silent.inputMode = RecordingInputMode::none;
  silent.isMicrophoneAvailable = silent.isSystemAudioAvailable = false;
  auto session = h.makeScriptedSession(makeTestRecord(recordID, "Weekly"), silent);
  ASSERT_EQ(session->pauseReason, RecordingPauseReason::noActiveInputs);
  h.activate(session);
  h.advanceSeconds(5);
  EXPECT_EQ(h.controller->durationSample()->duration, 0.0);
  EXPECT_EQ(ControllerAccess::finishDuration(*h.controller, recordID, session->runtimeToken), 0.0);
}

// A freeze needs both the record and the exact runtime token. The wrong pairs come first and must
// leave the session unfinished, since a freeze by mistake would cut off a running recording.
TEST_F(RecordingSessionDurationControllerTest, AnAbsentOrOtherTokenNeverMatches) {
  auto session = h.makeScriptedSession(makeTestRecord(recordID, "Weekly"), bothSourcesState());
  h.activate(session);
  h.advanceSeconds(2);
  EXPECT_EQ(ControllerAccess::finishDuration(*h.controller, recordID, std::nullopt), std::nullopt);
  EXPECT_EQ(ControllerAccess::finishDuration(*h.controller, recordID, RecordingRuntimeToken::random()), std::nullopt);
  EXPECT_EQ(ControllerAccess::finishDuration(*h.controller, Uuid::random(), session->runtimeToken), std::nullopt);
  EXPECT_FALSE(session->duration->isFinished);

  // Between the start of a stop and its end: the stopping session's last sample.
  EXPECT_EQ(ControllerAccess::finishDuration(*h.controller, recordID, session->runtimeToken), 2.0);
  // The session moves from active to stopping by hand. The duration can now only come from what
  // was kept of it, and the token check must hold there as well.
  ControllerAccess::placeStoppingSession(*h.controller, 
      std::make_shared<RecordingSessionLifecycleOperation>(recordID, session->runtimeToken));
  ControllerAccess::placeActiveSession(*h.controller, nullptr);
  EXPECT_EQ(ControllerAccess::finishDuration(*h.controller, recordID, session->runtimeToken), 2.0);
  EXPECT_EQ(ControllerAccess::finishDuration(*h.controller, recordID, std::nullopt), std::nullopt);
  EXPECT_EQ(ControllerAccess::finishDuration(*h.controller, recordID, RecordingRuntimeToken::random()), std::nullopt);
}

TEST_F(RecordingSessionDurationControllerTest, SamplingEndsWhenItsSessionIsNoLongerActive) {
  auto session = h.makeScriptedSession(makeTestRecord(recordID, "Weekly"), bothSourcesState());
  h.activate(session);
  h.advanceSeconds(1);
  // The one sleeper is the sampling task waiting for its next second.
  ASSERT_EQ(h.clock.sleeperCount(), 1u);
  auto next = h.makeScriptedSession(makeTestRecord(Uuid::random(), "Next"), bothSourcesState());
  // Taking the session away does not itself end the task. It finds out on its next wake, which is
  // why a second has to pass before the sleeper count drops to zero.
  ControllerAccess::placeActiveSession(*h.controller, nullptr);
  h.advanceSeconds(1);
  EXPECT_EQ(h.clock.sleeperCount(), 0u);
  EXPECT_EQ(h.controller->durationSample()->duration, 1.0) << "no sample after the session left";

  // Restarting for another session cancels the running task at once.
  h.activate(session);
  ASSERT_EQ(h.clock.sleeperCount(), 1u);
  h.activate(next);
  // Still one and not two: the earlier session's task is gone before time moves, so two tasks
  // never sample side by side.
  EXPECT_EQ(h.clock.sleeperCount(), 1u);
  h.advanceSeconds(1);
  EXPECT_EQ(h.controller->durationSample()->recordID, next->record->id());
}

}  // namespace
}  // namespace korvello
