// What the runtime reports during a recording (sources lost and back, a
// microphone fallback, system-audio recovery steps, a failure for good) and
// the user's microphone switch, system-audio retry and issue dismissal.
#include <gtest/gtest.h>

#include <algorithm>

#include "audio/runtime/audio_recording_runtime_error.h"
#include "audio/runtime/recording_session_error.h"
#include "audio/runtime/testing/fake_recording_parts.h"
#include "core/concurrency/task_handle.h"
#include "records/testing/main_actor_run.h"
#include "records/testing/test_record.h"
#include "recording/session/internal/recording_session_lifecycle_operation.h"
#include "recording/session/testing/recording_session_controller_harness.h"
#include "recording/session/testing/recording_session_controller_test_access.h"
#include "recording/session/testing/scripted_recording_session_test_hooks.h"

namespace korvello {
namespace {

using ControllerAccess = RecordingSessionControllerTestAccess;

using Mode = RecordingInputMode;
using Kind = RecordingSessionIssue::Kind;
using Source = AudioRecordingSourceIssue;
using Recovery = SystemAudioRecordingRecoveryEvent;
using testing::bothSourcesState;
using testing::makeTestRecord;
using testing::RecordingSessionControllerHarness;
using testing::ScriptedAudioRecordingRuntime;
constexpr auto kEventsMicrophone = AudioInputSource::microphone;
constexpr auto kEventsSystemAudio = AudioInputSource::systemAudio;

// Tests select a device by the second field and find the third in published names and issue texts,
// as with "desk" and "Desk Mic".
const MicrophoneDevice usb{7, "usb", "USB Mic"};
const MicrophoneDevice desk{8, "desk", "Desk Mic"};

// Takes the state by value, so stamping a generation for one event leaves the caller's state,
// often `runtime->state`, as it was.
AudioRecordingInputState withGeneration(AudioRecordingInputState state, std::uint64_t generation) {
  state.microphoneGeneration = generation;
  return state;
}

AudioRecordingEvent sourceEvent(AudioRecordingInputState state, Source issue) {
  return {AudioRecordingEvent::SourceChanged{state, issue}};
}

// Drives one controller through a harness with a scripted runtime. A test calls `start`, changes
// `runtime->state` to what the runtime is to report next, sends an event or a request, and then
// reads the session and the controller's published state.
class RecordingSessionRuntimeEventsTest : public ::testing::Test {
protected:
  RecordingSessionRuntimeEventsTest() {
    // These are the devices a selection can find; the uid "gone" in the selection table stands for
    // one that is not among them.
    devices->devices_ = {usb, desk};
    RecordingSessionDependencies dependencies;
    dependencies.microphoneDevices = devices;
    auto hooks = std::make_shared<testing::ScriptedRecordingSessionTestHooks>();
    // The hooks count handled source events, including those the controller drops, so a test can
    // tell a dropped event from one that is still waiting.
    hooks->onMicrophoneHandled = [this] { ++microphoneHandled; };
    hooks->onSystemAudioHandled = [this] { ++systemAudioHandled; };
    dependencies.testHooks = hooks;
    h = std::make_unique<RecordingSessionControllerHarness>(loop, dependencies);
  }
  // The shutdown runs in the destructor body, while the loop, the devices and the counters the
  // hooks write to are all still alive.
  ~RecordingSessionRuntimeEventsTest() override { h->shutDown(); }

  // Makes a fresh runtime and session for the same record each time. The table tests call it once
  // per row, so the runtime's log of calls starts empty, while the controller and its harness
  // carry over from row to row.
  void start(AudioRecordingInputState state = bothSourcesState(),
             AudioRecordingEngineID engine = AudioRecordingEngineID::directCaptureStreamingAAC) {
    runtime = std::make_shared<ScriptedAudioRecordingRuntime>();
    runtime->state = state;
    session = h->makeSession(makeTestRecord(recordID, "Weekly"), runtime, state, engine, FileURL::file("staging.m4a"));
    h->activate(session);
  }

  // Runs the handler to its end on the main actor, so expectations can follow at once. `start`
  // must have run first even when a token is given, because the argument of `value_or` is
  // evaluated either way and reads the session.
  void deliver(AudioRecordingEvent event, std::optional<RecordingRuntimeToken> token = std::nullopt) {
    ASSERT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
      co_await h->controller->handleRuntimeEvent(std::move(event), recordID, token.value_or(session->runtimeToken));
    }));
  }

  // Delivers as a task of its own, which may wait.
  void deliverLater(AudioRecordingEvent event) {
    (void)spawn(TaskPriority::medium, MainActor::executor(), [this, event]() -> Task<void> {
      // The event is captured by copy since the task can still be waiting after `deliverLater` has
      // returned. The token is read when the task runs, and the test has to turn the loop for that
      // to happen.
      co_await h->controller->handleRuntimeEvent(event, recordID, session->runtimeToken);
    });
  }

  // Waits for the whole switch, so a test that holds the runtime's apply has to spawn the switch
  // itself instead of calling this.
  void selectMicrophone(const std::string& uid) {
    ASSERT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
      co_await ControllerAccess::selectMicrophone(*h->controller, uid, recordID, session->runtimeToken);
    }));
  }

  // Also returns normally when the controller refuses the retry; the runtime's call log tells the
  // two apart.
  void retrySystemAudio() {
    ASSERT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
      co_await ControllerAccess::retrySystemAudio(*h->controller, recordID, session->runtimeToken);
    }));
  }

  std::size_t calls(const std::string& name) const { return std::count(runtime->calls.begin(), runtime->calls.end(), name); }
  // The issue the controller keeps for the record. It is separate from `session->microphoneIssue`,
  // and a test may find one set without the other.
  std::optional<RecordingSessionIssue> issue() const { return h->controller->sessionIssue(recordID); }

  TestMainLoop loop;
  std::shared_ptr<testing::FakeMicrophoneDevices> devices = std::make_shared<testing::FakeMicrophoneDevices>();
  // Declared after the loop and the devices it is built with, so it is destroyed before them.
  std::unique_ptr<RecordingSessionControllerHarness> h;
  const Uuid recordID = Uuid::random();
  std::shared_ptr<ActiveRecordingRuntime> session;
  std::shared_ptr<ScriptedAudioRecordingRuntime> runtime;
  int microphoneHandled = 0;
  int systemAudioHandled = 0;
};

// ---- Source events ----------------------------------------------------------------------

TEST_F(RecordingSessionRuntimeEventsTest, StaleAndForeignSourceEventsAreDroppedButStillReportedHandled) {
  // The session begins at microphone generation 5, which the two events below are measured
  // against.
  start(withGeneration(bothSourcesState(), 5));
  // The reported state differs from the session's, so an event applied by mistake would show as a
  // microphone issue or as a mode narrowed to system audio.
  runtime->state.isMicrophoneAvailable = false;
  runtime->state.inputMode = Mode::systemAudioOnly;
  // Generation 4 is older than the session's 5, so this event is out of date although its token is
  // right.
  deliver(sourceEvent(withGeneration(runtime->state, 4), Source{Source::Unavailable{kEventsMicrophone}}));
  // Here the generation matches and the token is foreign, which alone is enough to have the event
  // dropped.
  deliver(sourceEvent(withGeneration(runtime->state, 5), Source{Source::Unavailable{kEventsMicrophone}}),
          RecordingRuntimeToken::random());
  EXPECT_FALSE(session->microphoneIssue);
  EXPECT_EQ(session->inputMode, Mode::microphoneAndSystemAudio);
  // The hook ran for both events although neither changed the session.
  EXPECT_EQ(microphoneHandled, 2);

  // A system-audio event has no generation to be stale by.
  runtime->state.isSystemAudioAvailable = false;
  runtime->state.inputMode = Mode::none;
  // Generation 1 is far below 5, yet the event applies, because the generation counts microphone
  // setups only.
  deliver(sourceEvent(withGeneration(runtime->state, 1), Source{Source::Unavailable{kEventsSystemAudio}}));
  EXPECT_EQ(systemAudioHandled, 1);
  ASSERT_TRUE(issue());
  EXPECT_EQ(issue()->kind, Kind::systemAudioUnavailable);
  // The offer keeps the mode from before the loss. That is still both sources, since the dropped
  // microphone events did not narrow it.
  EXPECT_EQ(session->systemAudioRetryInputMode, Mode::microphoneAndSystemAudio);
}

TEST_F(RecordingSessionRuntimeEventsTest, MicrophoneEventsWaitForASwitchAndOnlyNewerOnesApplyAfterIt) {
  start(withGeneration(bothSourcesState(), 1));
  // Set before the switch is spawned, so that the apply stops halfway and the events below arrive
  // during the transition.
  runtime->holdsApply = true;
  AudioRecordingInputState switched = withGeneration(bothSourcesState(), 2);
  switched.microphoneDevice = desk;
  // An answer pairs the state the runtime ends in with an error; a null error makes the switch
  // succeed, here at generation 2.
  runtime->answers.push_back({switched, nullptr});
  (void)spawn(TaskPriority::medium, MainActor::executor(), [this]() -> Task<void> {
    co_await ControllerAccess::selectMicrophone(*h->controller, "desk", recordID, session->runtimeToken);
  });
  ASSERT_TRUE(loop.runUntil([&] { return runtime->isHolding(); }));

  std::vector<Kind> shown;
  // Watches from before the release, so an issue shown for a moment and then replaced would be
  // caught as well; the final state alone could not reveal it.
  store::ObservationToken observation =
      h->controller->observationRegistrar().observe(RecordingSessionController::kInputControlStatesByRecordID, [&] {
        auto state = h->controller->inputControlState(recordID);
        if (state && state->microphoneIssue) shown.push_back(state->microphoneIssue->issue.kind);
      });
  // The first describes the setup the switch replaces; the second the new one.
  deliverLater(sourceEvent(withGeneration(bothSourcesState(), 1), Source{Source::Unavailable{kEventsMicrophone}}));
  // Both events go out as tasks of their own, because `deliver` would wait for a handler that
  // cannot finish while the switch is held.
  deliverLater(sourceEvent(withGeneration(bothSourcesState(), 2), Source{Source::MicrophoneFallback{usb}}));
  loop.runUntilIdle();
  EXPECT_EQ(microphoneHandled, 0) << "both wait for the switch";
  EXPECT_EQ(session->transitionWaiterCount(), 2u);

  // The switch brings the session to generation 2 before the waiting events go on. The event of
  // generation 1 is then too old and is dropped, while the one of generation 2 applies.
  runtime->release();
  ASSERT_TRUE(loop.runUntil([&] { return microphoneHandled == 2; }));
  ASSERT_TRUE(session->microphoneIssue);
  EXPECT_EQ(session->microphoneIssue->sourceGeneration, 2u);
  // The issue names the system default as the requested microphone, although the user has just
  // switched to the desk microphone: the switch does not rewrite the selection the recording began
  // with.
  EXPECT_EQ(session->microphoneIssue->issue,
            RecordingSessionIssue::microphoneFallback(MicrophoneSelection::systemDefault(), "USB Mic"));
  EXPECT_EQ(std::count(shown.begin(), shown.end(), Kind::microphoneUnavailable), 0) << "the overtaken event is dropped";
  EXPECT_FALSE(session->isTransitioning);
}

// An issue is recognised again by what it says and by its generation. Keeping the ID keeps the
// dismissal, so a repeated report does not bring back a notice the user has closed.
TEST_F(RecordingSessionRuntimeEventsTest, ARepeatedFallbackKeepsItsIssueAndANewGenerationMakesANewOne) {
  start();
  const AudioRecordingEvent fallback = sourceEvent(runtime->state, Source{Source::MicrophoneFallback{desk}});
  deliver(fallback);
  ASSERT_TRUE(session->microphoneIssue);
  const Uuid first = session->microphoneIssue->id;
  // A dismissal names the issue it is meant for, so one that comes late, after the issue was
  // replaced, cannot close the newer one.
  ControllerAccess::dismissMicrophoneIssue(*h->controller, recordID, session->runtimeToken, Uuid::random());
  EXPECT_FALSE(session->microphoneIssue->isDismissed) << "another issue's ID changes nothing";
  ControllerAccess::dismissMicrophoneIssue(*h->controller, recordID, session->runtimeToken, first);
  EXPECT_TRUE(h->controller->inputControlState(recordID)->microphoneIssue->isDismissed);

  // The same event again, with the same device and generation, so the ID and the dismissal both
  // stay.
  deliver(fallback);
  EXPECT_EQ(session->microphoneIssue->id, first);
  EXPECT_TRUE(session->microphoneIssue->isDismissed);

  // Only the generation moves on; the device is still the desk microphone. That alone makes a new
  // issue, which starts out undismissed.
  runtime->state.microphoneGeneration = 2;
  deliver(sourceEvent(runtime->state, Source{Source::MicrophoneFallback{desk}}));
  EXPECT_NE(session->microphoneIssue->id, first);
  EXPECT_FALSE(session->microphoneIssue->isDismissed);
  EXPECT_EQ(session->microphoneIssue->sourceGeneration, 2u);
}

TEST_F(RecordingSessionRuntimeEventsTest, ARecoveredSourceRefreshesTheStateOnly) {
  start();
  // Set apart from the runtime's state, which still reports both sources, so that copying the mode
  // from the event would show.
  session->inputMode = Mode::microphoneOnly;
  // An issue about the other source is in place to show that a recovered microphone does not clear
  // it.
  ControllerAccess::setIssue(*h->controller, recordID, RecordingSessionIssue(Kind::systemAudioUnavailable));
  runtime->state.microphoneDevice = desk;
  deliver(sourceEvent(runtime->state, Source{Source::Recovered{kEventsMicrophone}}));
  EXPECT_EQ(session->audioState.microphoneDevice, desk);
  EXPECT_EQ(h->controller->inputControlState(recordID)->activeMicrophoneName, "Desk Mic");
  EXPECT_EQ(session->inputMode, Mode::microphoneOnly);
  EXPECT_EQ(issue()->kind, Kind::systemAudioUnavailable);
  EXPECT_FALSE(session->microphoneIssue);
}

// Two kinds of event can report system audio as gone. The recovery step narrows the mode, stores
// the offer and the status, and leaves an issue about something else alone; the source event takes
// that issue's place.
TEST_F(RecordingSessionRuntimeEventsTest, OnlyALostSourceEventReplacesAnotherIssueWithSystemAudioUnavailable) {
  start();
  const RecordingSessionIssue resumeFailed = RecordingSessionIssue::sourceResumeFailed(kEventsMicrophone, "busy");
  ControllerAccess::setIssue(*h->controller, recordID, resumeFailed);
  runtime->state.isSystemAudioAvailable = false;
  runtime->state.inputMode = Mode::microphoneOnly;
  deliver({AudioRecordingEvent::SystemAudioRecovery{runtime->state, Recovery{Recovery::Unavailable{}}}});
  EXPECT_EQ(issue(), resumeFailed);
  // Taken before the mode is narrowed: the session recorded both sources, so a retry aims for
  // both, while the session itself goes on with the microphone.
  EXPECT_EQ(session->systemAudioRetryInputMode, Mode::microphoneAndSystemAudio);
  EXPECT_EQ(session->inputMode, Mode::microphoneOnly);
  ASSERT_TRUE(h->controller->systemAudioRecoveryStatus(recordID));
  EXPECT_EQ(h->controller->systemAudioRecoveryStatus(recordID)->event, Recovery{Recovery::Unavailable{}});
  EXPECT_EQ(systemAudioHandled, 0) << "recovery steps run no hooks";

  // The state is the one already applied above, so it is the kind of event that replaces the issue
  // and not a change in the sources.
  deliver(sourceEvent(runtime->state, Source{Source::Unavailable{kEventsSystemAudio}}));
  EXPECT_EQ(issue()->kind, Kind::systemAudioUnavailable);
}

// The status carries the runtime token, which ties the step to the runtime that reported it. None
// of these steps is a loss, so neither an issue nor a mode to return to is stored, although an
// unconfirmed signal does let the user retry through its status.
TEST_F(RecordingSessionRuntimeEventsTest, EveryRecoveryStepIsStoredAsTheRecordsStatus) {
  start();
  for (const Recovery& step : {Recovery{Recovery::Started{SystemAudioCaptureHealthState::RecoveryReason::callbackTimeout}},
                               Recovery{Recovery::SignalUnconfirmed{}}, Recovery{Recovery::Recovered{}}}) {
    deliver({AudioRecordingEvent::SystemAudioRecovery{runtime->state, step}});
    EXPECT_EQ(h->controller->systemAudioRecoveryStatus(recordID),
              (RecordingSystemAudioRecoveryStatus{session->runtimeToken, step}));
  }
  EXPECT_FALSE(issue());
  EXPECT_FALSE(session->systemAudioRetryInputMode);
}

// During a pause the session's mode is what a resume goes back to. Both sources without the
// microphone leaves system audio only, and the pause stays the user's own.
TEST_F(RecordingSessionRuntimeEventsTest, LosingTheMicrophoneDuringAUserPauseNarrowsTheModeToReturnTo) {
  start();
  session->pauseReason = RecordingPauseReason::manual;
  // A paused runtime reports no inputs at all, so the session cannot simply copy this mode: a
  // resume would then have nothing to go back to.
  runtime->state.inputMode = Mode::none;
  runtime->state.isMicrophoneAvailable = false;
  deliver(sourceEvent(runtime->state, Source{Source::Unavailable{kEventsMicrophone}}));
  EXPECT_EQ(session->inputMode, Mode::systemAudioOnly);
  EXPECT_EQ(session->pauseReason, RecordingPauseReason::manual);
  ASSERT_TRUE(session->microphoneIssue);
  EXPECT_EQ(session->microphoneIssue->issue.kind, Kind::microphoneUnavailable);
}

// Observers first see the pause, with the transition still open and no issue, and at the end the
// issue with the transition closed. Swapping these steps in the controller would show an issue on
// a recording that still looks as if it were running.
TEST_F(RecordingSessionRuntimeEventsTest, LosingTheLastSourcePublishesThePauseBeforeTheIssue) {
  AudioRecordingInputState microphoneOnly = bothSourcesState();
  microphoneOnly.inputMode = Mode::microphoneOnly;
  microphoneOnly.isSystemAudioAvailable = false;
  start(microphoneOnly);
  // One entry is taken at each change, since the final state would hide the order.
  struct Published {
    std::optional<RecordingPauseReason> pause;
    bool hasIssue;
    bool transitioning;
  };
  std::vector<Published> published;
  // Registered after `start`, so that what the start itself publishes does not become the front
  // entry.
  store::ObservationToken token =
      h->controller->observationRegistrar().observe(RecordingSessionController::kInputControlStatesByRecordID, [&] {
        auto state = h->controller->inputControlState(recordID);
        if (state) published.push_back({state->pauseReason, state->microphoneIssue.has_value(), state->isTransitioning});
      });
  runtime->state.inputMode = Mode::none;
  runtime->state.isMicrophoneAvailable = false;
  deliver(sourceEvent(runtime->state, Source{Source::Unavailable{kEventsMicrophone}}));
  // Guards `front` and `back` against an empty list and makes sure they are two separate
  // publications. Entries between them are left unchecked.
  ASSERT_GE(published.size(), 2u);
  EXPECT_EQ(published.front().pause, RecordingPauseReason::noActiveInputs);
  EXPECT_FALSE(published.front().hasIssue);
  EXPECT_TRUE(published.front().transitioning);
  EXPECT_TRUE(published.back().hasIssue);
  EXPECT_FALSE(published.back().transitioning);
  EXPECT_EQ(published.back().pause, RecordingPauseReason::noActiveInputs);
}

// ---- Fatal events -----------------------------------------------------------------------

TEST_F(RecordingSessionRuntimeEventsTest, AFatalEventDuringTheStartCancelsItOnceWithoutAStop) {
  // No session has been started here, so the test makes the token itself and calls the handler
  // directly; `deliver` would read a session that does not exist.
  const RecordingRuntimeToken token = RecordingRuntimeToken::random();
  int cancellations = 0;
  // The callback counts how often the start is cancelled, which must stay at one however many
  // failures arrive.
  auto starting = std::make_shared<RecordingSessionLifecycleOperation>(recordID, token, [&] { ++cancellations; });
  starting->enableCancellation();
  ControllerAccess::placeStartingSession(*h->controller, starting);
  // The two messages differ so that the one kept can be told: the first failure wins.
  for (const char* message : {"device died", "again"}) {
    ASSERT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
      AudioRecordingEvent fatal{AudioRecordingEvent::Fatal{AudioRecordingFailure(message)}};
      co_await h->controller->handleRuntimeEvent(std::move(fatal), recordID, token);
    }));
  }
  EXPECT_EQ(cancellations, 1);
  EXPECT_TRUE(starting->isCancelled());
  EXPECT_EQ(starting->sharedFatalError(), AudioRecordingFailure("device died"));
  // A failed start is reported through its own operation, so there is no stop under way and no
  // terminal completion for the record.
  EXPECT_EQ(h->controller->stoppingSession(), nullptr);
  EXPECT_FALSE(h->controller->terminalCompletion(recordID));
}

// The failure starts the normal stop. Holding the runtime's finish keeps that stop open long
// enough for a second failure to arrive in the middle of it.
TEST_F(RecordingSessionRuntimeEventsTest, AFatalEventOfTheActiveSessionStopsItOnceWithOneTerminalCompletion) {
  start();
  runtime->holdsFinish = true;
  const std::int64_t revision = ControllerAccess::terminalCompletionRevision(*h->controller);
  // Sent as a task of its own, since the stop it sets off stays held until `releaseFinish`.
  deliverLater({AudioRecordingEvent::Fatal{AudioRecordingFailure("device died")}});
  ASSERT_TRUE(loop.runUntil([&] { return runtime->isHoldingFinish(); }));
  // `deliver` waits for its handler, so the second failure has to be dealt with while the first
  // stop is still held, without joining it.
  deliver({AudioRecordingEvent::Fatal{AudioRecordingFailure("again")}});
  EXPECT_EQ(session->fatalError, AudioRecordingFailure("device died"));
  runtime->releaseFinish();
  ASSERT_TRUE(loop.runUntil([&] { return h->controller->stoppingSession() == nullptr; }));
  // Lets any leftover work run, so that a second finish or completion would be counted by the
  // checks below.
  loop.runUntilIdle();

  EXPECT_EQ(calls("finish"), 1u);
  // Compared with the revision taken before the failure: exactly one more means that the second
  // event published no completion of its own.
  EXPECT_EQ(ControllerAccess::terminalCompletionRevision(*h->controller), revision + 1);
  auto completion = h->controller->terminalCompletion(recordID);
  ASSERT_TRUE(completion);
  EXPECT_EQ(completion->runtimeToken, session->runtimeToken);
  const auto* failed = std::get_if<RecordingSessionStopResult::AudioFinalizationFailed>(&completion->result.outcome);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->message, "device died");
  EXPECT_EQ(issue(), RecordingSessionIssue::audioRuntimeFailed("device died"));
}

// ---- Microphone selection ---------------------------------------------------------------

TEST_F(RecordingSessionRuntimeEventsTest, MicrophoneSelectionTable) {
  struct Case {
    std::string name;
    std::string uid;
    std::optional<RecordingPauseReason> pause;
    bool muted;
    std::optional<Mode> requested;  // none: no runtime call
    Mode modeAfter;
    std::optional<std::string> issueText;
  };
  // The requested mode is what the runtime gets, the mode after is what the session keeps. They
  // part in the paused row: the runtime is asked for no inputs, so it stays paused, and the
  // session still holds both sources for the resume.
  const std::vector<Case> cases = {
      {"device gone", "gone", std::nullopt, false, std::nullopt, Mode::microphoneAndSystemAudio,
       "Selected microphone is no longer available"},
      {"already in place", "usb", std::nullopt, false, std::nullopt, Mode::microphoneAndSystemAudio, std::nullopt},
      {"another device", "desk", std::nullopt, false, Mode::microphoneAndSystemAudio, Mode::microphoneAndSystemAudio,
       std::nullopt},
      {"paused by the user", "desk", RecordingPauseReason::manual, false, Mode::none, Mode::microphoneAndSystemAudio,
       std::nullopt},
      {"muted by the user", "desk", std::nullopt, true, Mode::systemAudioOnly, Mode::systemAudioOnly, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioRecordingInputState state = bothSourcesState();
    // The runtime's state has to fit the row: system audio alone when muted, no inputs when
    // paused.
    if (c.muted) state.inputMode = Mode::systemAudioOnly;
    if (c.pause) state.inputMode = Mode::none;
    start(state);
    // Set by hand because in the paused row the state says no inputs, while the session must
    // remember both sources.
    session->inputMode = c.muted ? Mode::systemAudioOnly : Mode::microphoneAndSystemAudio;
    session->pauseReason = c.pause;
    session->isMicrophoneManuallyMuted = c.muted;
    // Each row starts with an old fallback issue. A selection that works clears it, even when the
    // device is already in place and the runtime is not called; a missing device replaces it with
    // an issue of its own.
    session->microphoneIssue = RecordingMicrophoneIssue{Uuid::random(), RecordingSessionIssue(Kind::microphoneFallback),
                                                        1, std::nullopt, false};
    selectMicrophone(c.uid);
    if (c.requested) {
      ASSERT_EQ(runtime->applied.size(), 1u);
      EXPECT_EQ(runtime->applied[0].inputMode, *c.requested);
      const auto* replace = std::get_if<AudioRecordingInputConfiguration::Replace>(&runtime->applied[0].microphone);
      ASSERT_TRUE(replace);
      // The device is replaced even when the microphone is muted or the recording is paused, so
      // the new one is ready once the microphone is used again.
      EXPECT_EQ(replace->device, desk);
    } else {
      EXPECT_TRUE(runtime->applied.empty());
    }
    EXPECT_EQ(session->inputMode, c.modeAfter);
    EXPECT_EQ(session->pauseReason, c.pause);
    if (c.issueText) {
      ASSERT_TRUE(session->microphoneIssue);
      EXPECT_EQ(session->microphoneIssue->issue, RecordingSessionIssue::sourceResumeFailed(kEventsMicrophone, *c.issueText));
      EXPECT_EQ(session->microphoneIssue->sourceGeneration, 1u);
    } else {
      EXPECT_FALSE(session->microphoneIssue);
    }
    auto published = h->controller->inputControlState(recordID);
    EXPECT_FALSE(published->isTransitioning);
    // No selection may be left pending, whether the runtime was called or not.
    EXPECT_FALSE(published->pendingMicrophoneUID);
    EXPECT_EQ(published->requestedMicrophoneName, std::nullopt) << "the selection the recording began with stays";
  }
}

// The issue takes the higher of the generation at the request and the one in the runtime's answer:
// 5 against 3 gives 5, and 5 against 9 gives 9.
TEST_F(RecordingSessionRuntimeEventsTest, ARefusedSwitchBecomesAnIssueNeverOlderThanTheRequest) {
  struct Case {
    std::string name;
    std::exception_ptr error;
    std::uint64_t generationAfter;
    RecordingSessionIssue expected;
    bool feedback;
  };
  // A source failure shows the message of the error it wraps, "device busy". A refused permission
  // becomes an issue of its own kind and, unlike the other two, records no feedback.
  const std::vector<Case> cases = {
      {"source failure, older state", std::make_exception_ptr(AudioRecordingSourceFailure(
                                          kEventsMicrophone, std::make_exception_ptr(std::runtime_error("device busy")))),
       3, RecordingSessionIssue::sourceResumeFailed(kEventsMicrophone, "device busy"), true},
      {"other error, newer state", std::make_exception_ptr(std::runtime_error("broken")), 9,
       RecordingSessionIssue::sourceResumeFailed(kEventsMicrophone, "broken"), true},
      {"permission", std::make_exception_ptr(RecordingSessionError(RecordingSessionError::Case::microphonePermissionDenied)),
       5, RecordingSessionIssue(Kind::microphonePermissionDenied), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(withGeneration(bothSourcesState(), 5));
    // The diagnostics gather events over all rows, so each row compares with the count it began
    // with.
    const std::size_t feedbackBefore = h->diagnostics.snapshot().events.size();
    runtime->answers.push_back({withGeneration(bothSourcesState(), c.generationAfter), c.error});
    selectMicrophone("desk");
    ASSERT_TRUE(session->microphoneIssue);
    EXPECT_EQ(session->microphoneIssue->issue, c.expected);
    EXPECT_EQ(session->microphoneIssue->sourceGeneration, std::max<std::uint64_t>(5, c.generationAfter));
    EXPECT_EQ(session->microphoneIssue->feedbackIssue.has_value(), c.feedback);
    EXPECT_EQ(h->diagnostics.snapshot().events.size(), feedbackBefore + (c.feedback ? 1 : 0));
    EXPECT_FALSE(session->isTransitioning);
  }
}

// The switch fails with "gone", but the runtime also holds a fatal error. That one decides: the
// recording is stopped instead of going on with a microphone issue.
TEST_F(RecordingSessionRuntimeEventsTest, ASwitchThatFindsTheRuntimeFailedStopsTheRecording) {
  start();
  // There is no state in this answer, just the error, so the session has nothing to refresh itself
  // from.
  runtime->answers.push_back({std::nullopt, std::make_exception_ptr(std::runtime_error("gone"))});
  runtime->fatalError = AudioRecordingFailure("device died");
  selectMicrophone("desk");
  // The stop may outlast the switch call, so the test waits for its completion.
  ASSERT_TRUE(loop.runUntil([&] { return h->controller->terminalCompletion(recordID).has_value(); }));
  EXPECT_FALSE(session->microphoneIssue) << "the failure is the recording's, not the switch's";
  EXPECT_EQ(calls("finish"), 1u);
  EXPECT_EQ(ControllerAccess::activeSession(*h->controller), nullptr);
}

// ---- System-audio retry -------------------------------------------------------------------

TEST_F(RecordingSessionRuntimeEventsTest, RetryIsRefusedForSegmentedSessionsDuringAStopAndWithoutAnOffer) {
  struct Case {
    std::string name;
    AudioRecordingEngineID engine;
    bool stopping;
    bool offered;
  };
  const std::vector<Case> cases = {
      {"segmented", AudioRecordingEngineID::segmentedCapture, false, true},
      {"stopping", AudioRecordingEngineID::directCaptureStreamingAAC, true, true},
      {"nothing to retry", AudioRecordingEngineID::directCaptureStreamingAAC, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(bothSourcesState(), c.engine);
    // The first two rows do have an offer, so their refusal can come only from the engine or from
    // the stop.
    if (c.offered) session->systemAudioRetryInputMode = Mode::microphoneAndSystemAudio;
    if (c.stopping) {
      // The operation belongs to another record and another runtime: a stop under way blocks the
      // retry even when it is not this record's.
      ControllerAccess::placeStoppingSession(*h->controller, 
          std::make_shared<RecordingSessionLifecycleOperation>(Uuid::random(), RecordingRuntimeToken::random()));
    }
    retrySystemAudio();
    EXPECT_EQ(calls("recoverSystemAudio"), 0u);
    // The controller is shared by the rows, so the stop placed here must not reach the next one.
    ControllerAccess::placeStoppingSession(*h->controller, nullptr);
  }
}

// Each source of an offer is tried with the others absent, so none of them can hide that another
// has stopped working.
TEST_F(RecordingSessionRuntimeEventsTest, ARetryIsOfferedByTheLossTheStatusOrTheIssue) {
  start();
  EXPECT_FALSE(ControllerAccess::canRetrySystemAudio(*h->controller, *session));
  ControllerAccess::setIssue(*h->controller, recordID, RecordingSessionIssue(Kind::systemAudioUnavailable));
  EXPECT_TRUE(ControllerAccess::canRetrySystemAudio(*h->controller, *session));
  // This replaces the system-audio issue, and an issue about the microphone offers no retry.
  ControllerAccess::setIssue(*h->controller, recordID, RecordingSessionIssue::sourceResumeFailed(kEventsMicrophone,
      "busy"));
  EXPECT_FALSE(ControllerAccess::canRetrySystemAudio(*h->controller, *session));
  ControllerAccess::setSystemAudioRecoveryStatus(*h->controller, 
      recordID, RecordingSystemAudioRecoveryStatus{session->runtimeToken, {Recovery::SignalUnconfirmed{}}});
  EXPECT_TRUE(ControllerAccess::canRetrySystemAudio(*h->controller, *session));
  // With the status gone and the microphone issue still in place, the stored mode below is the one
  // thing left that can offer a retry.
  ControllerAccess::setSystemAudioRecoveryStatus(*h->controller, recordID, std::nullopt);
  session->systemAudioRetryInputMode = Mode::systemAudioOnly;
  EXPECT_TRUE(ControllerAccess::canRetrySystemAudio(*h->controller, *session))
      << "a loss offers a retry whatever the issue";
}

// Success brings back the stored mode and clears both the offer and the system-audio issue.
// Failure leaves the mode, the pause and the offer as they were, so the user can try again.
TEST_F(RecordingSessionRuntimeEventsTest, ARetrySucceedsOrKeepsTheOfferAndAnotherIssue) {
  AudioRecordingInputState lost = bothSourcesState();
  lost.inputMode = Mode::microphoneOnly;
  lost.isSystemAudioAvailable = false;

  start(lost);
  session->systemAudioRetryInputMode = Mode::microphoneAndSystemAudio;
  ControllerAccess::setIssue(*h->controller, recordID, RecordingSessionIssue(Kind::systemAudioUnavailable));
  // No answer was queued, so the scripted runtime recovers with both sources.
  retrySystemAudio();
  EXPECT_EQ(session->inputMode, Mode::microphoneAndSystemAudio);
  EXPECT_FALSE(session->systemAudioRetryInputMode);
  EXPECT_FALSE(issue());

  start(lost);
  session->pauseReason = RecordingPauseReason::manual;
  session->systemAudioRetryInputMode = Mode::microphoneAndSystemAudio;
  // An issue about the microphone, to show that a failed retry does not cover it with one about
  // system audio.
  const RecordingSessionIssue other = RecordingSessionIssue::sourceResumeFailed(kEventsMicrophone, "busy");
  ControllerAccess::setIssue(*h->controller, recordID, other);
  runtime->recoverAnswers.push_back({std::nullopt, std::make_exception_ptr(std::runtime_error("no tap"))});
  retrySystemAudio();
  EXPECT_EQ(runtime->calls.back(), "recoverSystemAudio");
  EXPECT_EQ(session->inputMode, Mode::microphoneOnly);
  EXPECT_EQ(session->pauseReason, RecordingPauseReason::manual);
  EXPECT_EQ(session->systemAudioRetryInputMode, Mode::microphoneAndSystemAudio);
  EXPECT_EQ(issue(), other);
  // The failure is still visible, as the record's recovery status.
  EXPECT_EQ(h->controller->systemAudioRecoveryStatus(recordID)->event, Recovery{Recovery::Unavailable{}});
  EXPECT_FALSE(session->isTransitioning);
}

}  // namespace
}  // namespace korvello
