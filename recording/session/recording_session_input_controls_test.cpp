// The input-control state of the active session, the user's input commands
// (target modes, pauses, failures, the transition rule) and the live level.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "audio/runtime/audio_recording_runtime_error.h"
#include "core/concurrency/task_handle.h"
#include "records/testing/main_actor_run.h"
#include "records/testing/test_record.h"
#include "recording/session/testing/recording_session_controller_harness.h"
#include "recording/session/testing/recording_session_controller_test_access.h"

namespace korvello {
namespace {

using ControllerAccess = RecordingSessionControllerTestAccess;

using Mode = RecordingInputMode;
using testing::bothSourcesState;
using testing::makeTestRecord;
using testing::RecordingSessionControllerHarness;
using testing::ScriptedAudioRecordingRuntime;
using Control = RecordingInputControl;
constexpr auto microphone = AudioInputSource::microphone;
constexpr auto systemAudio = AudioInputSource::systemAudio;

// Everything but the mode and the two availability flags comes from bothSourcesState(). The mode
// is stored as given and not narrowed, so a test can build a state such as
// microphoneAndSystemAudio with system audio unavailable, which the mute cases below depend on.
AudioRecordingInputState stateOf(Mode mode, bool microphoneAvailable, bool systemAudioAvailable) {
  AudioRecordingInputState state = bothSourcesState();
  state.inputMode = mode;
  state.isMicrophoneAvailable = microphoneAvailable;
  state.isSystemAudioAvailable = systemAudioAvailable;
  return state;
}

// Availability lives in two places that the tests change separately: runtime->state is what the
// scripted runtime reports, session->audioState is the session's own copy. Which of the two a test
// touches decides whether it exercises the check made before a command or the result of the
// runtime call.
class RecordingSessionInputControlsTest : public ::testing::Test {
protected:
  // A session recording `mode` (or paused by the user in it) on a runtime
  // that reports `state`.
  std::shared_ptr<ActiveRecordingRuntime> start(AudioRecordingInputState state,
                                                std::optional<RecordingPauseReason> pause = std::nullopt,
                                                std::optional<Mode> wanted = std::nullopt) {
    // The call also fills `runtime`, so the tests can script answers and inspect the requests in
    // `applied`. The mode and pause overrides are written before activate() so that the session
    // already has them when it becomes the active one.
    session = h.makeScriptedSession(makeTestRecord(recordID, "Weekly"), state, &runtime);
    if (wanted) session->inputMode = *wanted;
    if (pause) session->pauseReason = pause;
    h.activate(session);
    return session;
  }

  // Runs one command to its end on the test loop and returns what it threw, or null. Null covers
  // both a command that succeeded and one that was dropped, so tests about dropping must also look
  // at runtime->applied. Without `forRecord` the command targets the fixture's own record.
  std::exception_ptr apply(Control command, const Uuid* forRecord = nullptr) {
    const Uuid target = forRecord ? *forRecord : recordID;
    return testing::runOnMainActor(loop, [this, command, target]() -> Task<void> {
      co_await ControllerAccess::applyInputControl(*h.controller, command, target);
    });
  }

  // The declaration order matters: the harness takes a reference to the loop, so the loop has to
  // be built first and destroyed last.
  TestMainLoop loop;
  RecordingSessionControllerHarness h{loop};
  const Uuid recordID = Uuid::random();
  std::shared_ptr<ActiveRecordingRuntime> session;
  std::shared_ptr<ScriptedAudioRecordingRuntime> runtime;
};

TEST(RecordingInputModeTest, AvailablePartKeepsTheModesAvailableSources) {
  struct Case {
    Mode mode;
    bool microphone;
    bool systemAudio;
    Mode expected;
  };
  // The result is the overlap of the mode's sources and the available ones. Both sources with just
  // the microphone available gives microphoneOnly, while microphoneOnly with just system audio
  // available gives none: a source outside the mode is not used as a substitute.
  const std::vector<Case> cases = {
      {Mode::microphoneAndSystemAudio, true, true, Mode::microphoneAndSystemAudio},
      {Mode::microphoneAndSystemAudio, true, false, Mode::microphoneOnly},
      {Mode::microphoneAndSystemAudio, false, true, Mode::systemAudioOnly},
      {Mode::microphoneAndSystemAudio, false, false, Mode::none},
      {Mode::microphoneOnly, true, true, Mode::microphoneOnly},
      {Mode::microphoneOnly, false, true, Mode::none},
      {Mode::systemAudioOnly, true, false, Mode::none},
      {Mode::systemAudioOnly, true, true, Mode::systemAudioOnly},
      {Mode::none, true, true, Mode::none},
  };
  for (const Case& c : cases) {
    // The state's own inputMode is none in every case, so a result such as microphoneOnly can come
    // from the first argument and the availability flags but not from the mode inside the state.
    EXPECT_EQ(availablePart(c.mode, stateOf(Mode::none, c.microphone, c.systemAudio)), c.expected)
        << static_cast<int>(c.mode) << " mic " << c.microphone << " system " << c.systemAudio;
  }
}

// ---- Input-control state -----------------------------------------------------------------

TEST_F(RecordingSessionInputControlsTest, StateIsDerivedFromTheSession) {
  struct Case {
    std::string name;
    MicrophoneSelection selection;
    std::optional<MicrophoneDevice> device;
    Mode mode;
    std::optional<RecordingPauseReason> pause;
    RecordingInputControlState expected;
  };
  const MicrophoneDevice laptop{3, "laptop", "Laptop Mic"};
  // The selection carries its own remembered name, which differs on purpose from the name of the
  // device in use. The first case expects both in the state: the requested "USB Mic (last seen)"
  // next to the active "Laptop Mic".
  const auto usbSelection = MicrophoneSelection::device("usb", "USB Mic (last seen)");
  // The expected states are filled by position, so their values must follow the field order of
  // RecordingInputControlState. The two flags after the mode are the mute flags, microphone first:
  // microphoneOnly gives false, true and systemAudioOnly gives true, false.
  const std::vector<Case> cases = {
      {"requested device, another in use", usbSelection, laptop, Mode::microphoneAndSystemAudio, std::nullopt,
       {Mode::microphoneAndSystemAudio, false, false, true, true, "laptop", usbSelection, "USB Mic (last seen)",
        "Laptop Mic", std::nullopt, false, std::nullopt, std::nullopt}},
      {"system default", MicrophoneSelection::systemDefault(), laptop, Mode::microphoneOnly, std::nullopt,
       {Mode::microphoneOnly, false, true, true, true, "laptop", MicrophoneSelection::systemDefault(), std::nullopt,
        "Laptop Mic", std::nullopt, false, std::nullopt, std::nullopt}},
      {"no device", MicrophoneSelection::systemDefault(), std::nullopt, Mode::systemAudioOnly, std::nullopt,
       {Mode::systemAudioOnly, true, false, true, true, std::nullopt, MicrophoneSelection::systemDefault(),
        std::nullopt, std::nullopt, std::nullopt, false, std::nullopt, std::nullopt}},
      {"manual pause keeps the mute choices", MicrophoneSelection::systemDefault(), laptop, Mode::microphoneOnly,
       RecordingPauseReason::manual,
       {Mode::microphoneOnly, false, true, true, true, "laptop", MicrophoneSelection::systemDefault(), std::nullopt,
        "Laptop Mic", RecordingPauseReason::manual, false, std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own harness, because they all use the same recordID and state published
    // by one case must not be visible to the next.
    RecordingSessionControllerHarness harness(loop);
    AudioRecordingInputState state = bothSourcesState();
    state.microphoneDevice = c.device;
    // A paused runtime captures nothing and reports none, while the session keeps the user's mode.
    // In the manual pause case the runtime says none and the session microphoneOnly, and the
    // expected mute flags follow the session; derived from the runtime, both sources would look
    // muted.
    state.inputMode = c.pause ? Mode::none : c.mode;
    auto s = harness.makeScriptedSession(makeTestRecord(recordID, "Weekly"), state, nullptr, c.selection);
    s->inputMode = c.mode;
    s->pauseReason = c.pause;
    harness.activate(s);
    EXPECT_EQ(harness.controller->inputControlState(recordID), c.expected);
    EXPECT_EQ(harness.controller->inputControlState(Uuid::random()), std::nullopt);
  }
}

TEST_F(RecordingSessionInputControlsTest, PublishForASessionNoLongerActiveChangesNothing) {
  start(bothSourcesState());
  h.advanceSeconds(3);
  auto other = h.makeScriptedSession(makeTestRecord(Uuid::random(), "Other"), bothSourcesState());
  ControllerAccess::placeActiveSession(*h.controller, nullptr);
  // The reference values are taken after the session has been removed, so changes made by the
  // removal itself do not count. What follows must come from the two publish calls.
  const auto states = ControllerAccess::inputControlStatesByRecordID(*h.controller);
  const auto sample = h.controller->durationSample();
  const auto duration = session->duration;
  // Moving the clock and setting a pause reason give a publish something to change. Without them
  // the comparisons below would hold even if the publish went through.
  h.clock.advance(std::chrono::seconds(2));
  session->pauseReason = RecordingPauseReason::manual;
  ControllerAccess::publishInputControlState(*h.controller, session);
  ControllerAccess::publishInputControlState(*h.controller, other);
  EXPECT_EQ(ControllerAccess::inputControlStatesByRecordID(*h.controller), states);
  EXPECT_EQ(h.controller->durationSample(), sample);
  EXPECT_EQ(session->duration, duration);
  // `other` was made just before the clock moved 2 seconds, so its start is now minus 2 seconds.
  // Its duration still equals a freshly started one, so the publish did not bring it up to date.
  EXPECT_EQ(other->duration, RecordingSessionDuration::started(h.clock.now() - std::chrono::seconds(2), false));
}

// ---- Target modes ------------------------------------------------------------------------

TEST_F(RecordingSessionInputControlsTest, MuteCommandsRequestTheirTargetMode) {
  struct Case {
    std::string name;
    Control command;
    Mode oldMode;
    bool systemAudioAvailable;
    Mode target;
  };
  // The target is the old mode with one source added or removed, cut down to what is available.
  // Muting the microphone in microphoneAndSystemAudio leaves systemAudioOnly, and with system
  // audio unavailable that becomes none. Unmuting it in systemAudioOnly gives both, which then
  // shrinks to microphoneOnly.
  const std::vector<Case> cases = {
      {"mute mic, system audio in mode", Control::setMuted(true, microphone), Mode::microphoneAndSystemAudio, true,
       Mode::systemAudioOnly},
      {"mute mic, system audio not in mode", Control::setMuted(true, microphone), Mode::microphoneOnly, true, Mode::none},
      {"unmute mic, system audio in mode", Control::setMuted(false, microphone), Mode::systemAudioOnly, true,
       Mode::microphoneAndSystemAudio},
      {"unmute mic, system audio not in mode", Control::setMuted(false, microphone), Mode::none, true,
       Mode::microphoneOnly},
      {"mute mic, system audio unavailable", Control::setMuted(true, microphone), Mode::microphoneAndSystemAudio, false,
       Mode::none},
      {"unmute mic, system audio unavailable", Control::setMuted(false, microphone), Mode::systemAudioOnly, false,
       Mode::microphoneOnly},
      {"mute system audio, mic in mode", Control::setMuted(true, systemAudio), Mode::microphoneAndSystemAudio, true,
       Mode::microphoneOnly},
      {"mute system audio, mic not in mode", Control::setMuted(true, systemAudio), Mode::systemAudioOnly, true,
       Mode::none},
      {"unmute system audio, mic in mode", Control::setMuted(false, systemAudio), Mode::microphoneOnly, true,
       Mode::microphoneAndSystemAudio},
      {"unmute system audio, mic not in mode", Control::setMuted(false, systemAudio), Mode::none, true,
       Mode::systemAudioOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSessionControllerHarness harness(loop);
    std::shared_ptr<ScriptedAudioRecordingRuntime> scripted;
    auto s = harness.makeScriptedSession(makeTestRecord(recordID, "Weekly"),
                                         stateOf(c.oldMode, true, c.systemAudioAvailable), &scripted);
    harness.activate(s);
    ASSERT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
      co_await ControllerAccess::applyInputControl(*harness.controller, c.command, recordID);
    }));
    ASSERT_EQ(scripted->applied.size(), 1u);
    EXPECT_EQ(scripted->applied[0].inputMode, c.target);
    // A mute command changes the mode and leaves the microphone choice alone; anything but
    // KeepCurrent here would let a mute switch the device.
    EXPECT_TRUE(std::holds_alternative<AudioRecordingInputConfiguration::KeepCurrent>(scripted->applied[0].microphone));
    EXPECT_EQ(s->inputMode, c.target);
    // Ending up without a source pauses the session as noActiveInputs, not as manual, because the
    // user muted a source and did not ask for a pause. The difference counts later: a manual pause
    // holds through mute changes, this one does not.
    EXPECT_EQ(s->pauseReason, c.target == Mode::none ? std::optional(RecordingPauseReason::noActiveInputs) : std::nullopt);
    EXPECT_FALSE(s->isTransitioning);
  }
}

TEST_F(RecordingSessionInputControlsTest, DroppedCommandsNeitherCallTheRuntimeNorPublish) {
  start(stateOf(Mode::microphoneOnly, true, false));
  int published = 0;
  // Observing starts after start(), so publishes made while the session was activated are not in
  // the count.
  auto token = h.controller->observationRegistrar().observe(RecordingSessionController::kInputControlStatesByRecordID,
                                                            [&] { ++published; });
  const Uuid otherRecord = Uuid::random();
  EXPECT_FALSE(apply(Control::pause(), &otherRecord));
  EXPECT_FALSE(apply(Control::setMuted(false, systemAudio))) << "system audio unavailable";
  // The session's copy alone is changed; the runtime still reports the microphone as available.
  // The command is dropped all the same, so the check reads session->audioState and needs no call
  // to the runtime.
  session->audioState.isMicrophoneAvailable = false;
  EXPECT_FALSE(apply(Control::setMuted(true, microphone))) << "microphone unavailable";
  EXPECT_TRUE(runtime->applied.empty());
  EXPECT_EQ(published, 0);
}

// ---- Pauses ------------------------------------------------------------------------------

TEST_F(RecordingSessionInputControlsTest, ManualPauseKeepsTheModeToReturnTo) {
  start(bothSourcesState());
  ASSERT_FALSE(apply(Control::pause()));
  EXPECT_EQ(runtime->applied.back().inputMode, Mode::none);
  EXPECT_EQ(session->pauseReason, RecordingPauseReason::manual);
  // The runtime is asked for none, but the session's mode stays as it was. This stored mode is
  // what a later resume starts from.
  EXPECT_EQ(session->inputMode, Mode::microphoneAndSystemAudio);
  EXPECT_EQ(h.controller->indicatorSessionSnapshot()->phase, RecordingIndicatorSessionSnapshot::Phase::paused);

  // Pausing again while system audio went away: none again, a narrower mode to return to.
  runtime->state.isSystemAudioAvailable = false;
  ASSERT_FALSE(apply(Control::pause()));
  EXPECT_EQ(runtime->applied.back().inputMode, Mode::none);
  EXPECT_EQ(session->pauseReason, RecordingPauseReason::manual);
  // The session's copy was not edited before this second pause, so the loss of system audio is
  // learned from the runtime. The stored mode shrinks from both sources to microphoneOnly,
  // although the requested mode is none both times.
  EXPECT_EQ(session->inputMode, Mode::microphoneOnly);

  runtime->state.isSystemAudioAvailable = true;
  // Both copies have to be set: with the session's copy still saying unavailable, the unmute below
  // would be dropped, and the runtime's state decides what survives in the stored mode.
  session->audioState.isSystemAudioAvailable = true;
  ASSERT_FALSE(apply(Control::setMuted(false, systemAudio)));
  EXPECT_EQ(runtime->applied.back().inputMode, Mode::none) << "a mute change keeps the pause";
  EXPECT_EQ(session->inputMode, Mode::microphoneAndSystemAudio);
  // Mute changes during a manual pause edit the stored mode while the runtime is again asked for
  // none. Both sources minus the microphone leaves systemAudioOnly.
  ASSERT_FALSE(apply(Control::setMuted(true, microphone)));
  EXPECT_EQ(runtime->applied.back().inputMode, Mode::none);
  EXPECT_EQ(session->inputMode, Mode::systemAudioOnly);
  EXPECT_TRUE(session->isMicrophoneManuallyMuted);
  auto state = h.controller->inputControlState(recordID);
  EXPECT_TRUE(state->microphoneMuted);
  EXPECT_FALSE(state->systemAudioMuted);

  ASSERT_FALSE(apply(Control::resume()));
  // Resume asks for the mode as edited during the pause, systemAudioOnly, and not for the two
  // sources that were recording when the pause began.
  EXPECT_EQ(runtime->applied.back().inputMode, Mode::systemAudioOnly);
  EXPECT_EQ(session->pauseReason, std::nullopt);
  EXPECT_EQ(session->inputMode, Mode::systemAudioOnly);
}

TEST_F(RecordingSessionInputControlsTest, MuteWhilePausedForNoActiveInputsRequestsTheEffectiveMode) {
  // No pause reason is passed in. A session whose runtime reports mode none is given
  // noActiveInputs by the time it is active, which the next line confirms.
  start(stateOf(Mode::none, false, false));
  ASSERT_EQ(session->pauseReason, RecordingPauseReason::noActiveInputs);
  // The microphone came back; the session has not taken it over yet.
  runtime->state.isMicrophoneAvailable = true;
  session->audioState.isMicrophoneAvailable = true;
  // Here an unmute really starts capture: the request is microphoneOnly and the pause reason goes
  // away. Under a manual pause the same kind of command would send none and keep the pause.
  ASSERT_FALSE(apply(Control::setMuted(false, microphone)));
  EXPECT_EQ(runtime->applied.back().inputMode, Mode::microphoneOnly);
  EXPECT_EQ(session->pauseReason, std::nullopt);
  EXPECT_EQ(session->inputMode, Mode::microphoneOnly);

  // The runtime's state alone changes, yet the resume below already requests none. The target
  // therefore follows what the runtime reports at that time and not the session's older copy.
  runtime->state.isMicrophoneAvailable = false;
  ASSERT_FALSE(apply(Control::resume()));
  EXPECT_EQ(runtime->applied.back().inputMode, Mode::none) << "nothing available";
  EXPECT_EQ(session->pauseReason, RecordingPauseReason::noActiveInputs);
}

// ---- Issues the commands clear -----------------------------------------------------------

TEST_F(RecordingSessionInputControlsTest, ResumeFailureIssueClearsOnlyForItsSource) {
  struct Case {
    std::string name;
    Control command;
    AudioRecordingInputState runtimeState;  // what the runtime reports afterwards
    bool cleared;
  };
  const auto both = bothSourcesState();
  // The planted issue is about system audio. A resume clears it if the runtime then captures that
  // source, and muting or unmuting system audio clears it as well. The last case reports both
  // sources capturing and still keeps the issue, so a capturing source is not enough when the
  // command concerns the microphone.
  const std::vector<Case> cases = {
      {"resume capturing system audio", Control::resume(), both, true},
      {"resume without system audio", Control::resume(), stateOf(Mode::microphoneOnly, true, false), false},
      {"pause never clears", Control::pause(), both, false},
      {"unmute system audio", Control::setMuted(false, systemAudio), both, true},
      {"mute system audio", Control::setMuted(true, systemAudio), both, true},
      {"mute microphone", Control::setMuted(true, microphone), both, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSessionControllerHarness harness(loop);
    std::shared_ptr<ScriptedAudioRecordingRuntime> scripted;
    auto s = harness.makeScriptedSession(makeTestRecord(recordID, "Weekly"), stateOf(Mode::microphoneOnly, true, true),
                                         &scripted);
    harness.activate(s);
    ControllerAccess::setIssue(*harness.controller, recordID,
                                           RecordingSessionIssue::sourceResumeFailed(systemAudio, "tap refused"));
    // The scripted answer fixes the state reported after the call, whatever mode was requested;
    // the null error makes the call succeed.
    scripted->answers.push_back({c.runtimeState, nullptr});
    ASSERT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
      co_await ControllerAccess::applyInputControl(*harness.controller, c.command, recordID);
    }));
    EXPECT_EQ(harness.controller->sessionIssue(recordID).has_value(), !c.cleared);
  }
}

TEST_F(RecordingSessionInputControlsTest, UnmutingClearsTheMicrophoneIssueAndMutingSystemAudioEndsItsRecovery) {
  start(bothSourcesState());
  // After the id and the issue come source generation 1, no feedback issue, and not dismissed.
  session->microphoneIssue = RecordingMicrophoneIssue{
      Uuid::random(), RecordingSessionIssue::sourceResumeFailed(microphone, "gone"), 1, std::nullopt, false};
  session->systemAudioRetryInputMode = Mode::microphoneAndSystemAudio;
  const RecordingSystemAudioRecoveryStatus recovery{session->runtimeToken,
                                                    {SystemAudioRecordingRecoveryEvent::Unavailable{}}};
  ControllerAccess::setSystemAudioRecoveryStatus(*h.controller, recordID, recovery);

  ASSERT_FALSE(apply(Control::setMuted(true, microphone)));
  EXPECT_TRUE(session->microphoneIssue) << "muting keeps it";
  ASSERT_FALSE(apply(Control::setMuted(false, microphone)));
  EXPECT_FALSE(session->microphoneIssue);
  EXPECT_FALSE(session->isMicrophoneManuallyMuted);

  ASSERT_FALSE(apply(Control::setMuted(false, systemAudio)));
  EXPECT_EQ(h.controller->systemAudioRecoveryStatus(recordID), recovery) << "unmuting keeps it";
  EXPECT_TRUE(session->systemAudioRetryInputMode);
  // Muting drops both the published recovery status and the stored retry mode. Clearing just one
  // would leave either a status shown for a source the user turned off or a mode kept for bringing
  // it back.
  ASSERT_FALSE(apply(Control::setMuted(true, systemAudio)));
  EXPECT_EQ(h.controller->systemAudioRecoveryStatus(recordID), std::nullopt);
  EXPECT_FALSE(session->systemAudioRetryInputMode);
}

// ---- Failures ----------------------------------------------------------------------------

TEST_F(RecordingSessionInputControlsTest, RefusalsLeaveTheRuntimesStateAndTheirIssue) {
  const FeedbackIssue runtimeFeedback{FeedbackStage::recordingRuntime, FeedbackCause::recordingFailed};
  struct Case {
    std::string name;
    std::exception_ptr error;
    std::optional<RecordingSessionIssue> issue;
    bool microphoneIssue;
  };
  const auto underlying = std::make_exception_ptr(AudioRecordingFailure("device busy"));
  // The error's type decides where the failure is stored. A system audio source failure becomes
  // the session issue with the text of the wrapped error, "device busy". A microphone source
  // failure goes to session->microphoneIssue and leaves the session issue empty. Other errors
  // become audioRecordingFailed with their own text.
  const std::vector<Case> cases = {
      {"system audio source", std::make_exception_ptr(AudioRecordingSourceFailure(systemAudio, underlying)),
       RecordingSessionIssue::sourceResumeFailed(systemAudio, "device busy"), false},
      {"microphone source", std::make_exception_ptr(AudioRecordingSourceFailure(microphone, underlying)), std::nullopt,
       true},
      {"any other error", std::make_exception_ptr(AudioRecordingFailure("writer stopped")),
       RecordingSessionIssue::audioRecordingFailed("writer stopped"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSessionControllerHarness harness(loop);
    std::shared_ptr<ScriptedAudioRecordingRuntime> scripted;
    auto s = harness.makeScriptedSession(makeTestRecord(recordID, "Weekly"), bothSourcesState(), &scripted);
    harness.activate(s);
    AudioRecordingInputState after = stateOf(Mode::microphoneOnly, true, false);
    // A distinctive generation, so the check for 9 below shows that the microphone issue takes its
    // generation from the state reported with the refusal and not from the state before the call.
    after.microphoneGeneration = 9;
    // The answer carries a state together with an error. A refused call can still change what is
    // captured, so the session has to take over this state although the command throws.
    scripted->answers.push_back({after, c.error});
    std::exception_ptr thrown = testing::runOnMainActor(loop, [&]() -> Task<void> {
      co_await ControllerAccess::applyInputControl(*harness.controller, Control::setMuted(false, systemAudio),
                                                   recordID);
    });
    ASSERT_TRUE(thrown);
    EXPECT_EQ(localizedDescription(thrown), localizedDescription(c.error));
    EXPECT_EQ(s->audioState, after);
    EXPECT_EQ(s->inputMode, Mode::microphoneOnly);
    EXPECT_FALSE(s->isTransitioning);
    EXPECT_FALSE(harness.controller->inputControlState(recordID)->isTransitioning);
    EXPECT_EQ(harness.controller->sessionIssue(recordID), c.issue);
    EXPECT_EQ(s->microphoneIssue.has_value(), c.microphoneIssue);
    if (c.microphoneIssue) {
      EXPECT_EQ(s->microphoneIssue->issue, RecordingSessionIssue::sourceResumeFailed(microphone, "device busy"));
      EXPECT_EQ(s->microphoneIssue->sourceGeneration, 9u);
      EXPECT_EQ(s->microphoneIssue->feedbackIssue, runtimeFeedback);
      EXPECT_FALSE(s->microphoneIssue->isDismissed);
      EXPECT_EQ(harness.controller->inputControlState(recordID)->microphoneIssue, s->microphoneIssue);
    }
    EXPECT_EQ(harness.controller->feedbackIssue(recordID), runtimeFeedback);
    EXPECT_EQ(harness.diagnostics.events().size(), 1u);
  }
}

TEST_F(RecordingSessionInputControlsTest, ManualPauseSurvivesARefusal) {
  start(bothSourcesState(), RecordingPauseReason::manual);
  // Had it succeeded, muting the microphone would have stored systemAudioOnly. The refusal
  // discards that target: the old mode, both sources, is cut to the microphone that is still
  // available.
  runtime->answers.push_back({stateOf(Mode::none, true, false), std::make_exception_ptr(AudioRecordingFailure("x"))});
  EXPECT_TRUE(apply(Control::setMuted(true, microphone)));
  EXPECT_EQ(session->pauseReason, RecordingPauseReason::manual);
  EXPECT_EQ(session->inputMode, Mode::microphoneOnly) << "the old mode, narrowed to what is available";
}

TEST_F(RecordingSessionInputControlsTest, SessionReplacedDuringTheCallRaisesNothingAndStoresNothing) {
  start(bothSourcesState());
  runtime->holdsApply = true;
  // Both halves of this answer would leave a trace if they were applied: the state would overwrite
  // audioState and the error would be thrown and stored as an issue. The checks after release()
  // look for each of them.
  runtime->answers.push_back({stateOf(Mode::none, false, false), std::make_exception_ptr(AudioRecordingFailure("x"))});
  std::exception_ptr thrown;
  bool done = false;
  // The command is spawned because apply() waits for its end, and here it must stay suspended in
  // the runtime while another session takes over.
  spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    try {
      co_await ControllerAccess::applyInputControl(*h.controller, Control::pause(), recordID);
    } catch (...) {
      thrown = std::current_exception();
    }
    done = true;
  });
  ASSERT_TRUE(loop.runUntil([&] { return runtime->isHolding(); }));
  EXPECT_TRUE(h.controller->inputControlState(recordID)->isTransitioning) << "published before awaiting";
  auto next = h.makeScriptedSession(makeTestRecord(Uuid::random(), "Next"), bothSourcesState());
  h.activate(next);
  runtime->release();
  ASSERT_TRUE(loop.runUntil([&] { return done; }));
  EXPECT_FALSE(thrown);
  EXPECT_FALSE(session->isTransitioning);
  EXPECT_EQ(session->audioState, bothSourcesState());
  EXPECT_EQ(session->pauseReason, std::nullopt);
  EXPECT_EQ(h.controller->sessionIssue(recordID), std::nullopt);
  EXPECT_TRUE(h.controller->inputControlState(recordID)->isTransitioning) << "no publish for a session that left";
}

TEST_F(RecordingSessionInputControlsTest, SecondCommandDuringATransitionIsDroppedAndWaitersResumeInOrder) {
  start(bothSourcesState());
  runtime->holdsApply = true;
  bool firstDone = false;
  spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    co_await ControllerAccess::applyInputControl(*h.controller, Control::pause(), recordID);
    firstDone = true;
  });
  ASSERT_TRUE(loop.runUntil([&] { return runtime->isHolding(); }));
  // The second command returns without an error and `applied` still has one entry, so it is
  // dropped and not queued to run after the pause.
  EXPECT_FALSE(apply(Control::setMuted(true, microphone)));
  EXPECT_EQ(runtime->applied.size(), 1u);

  std::vector<int> order;
  for (int i = 0; i < 3; ++i) {
    spawn(TaskPriority::medium, MainActor::executor(), [this, &order, i]() -> Task<void> {
      co_await session->waitForTransitionCompletion();
      // A waiter resumed while the transition is still running records -1, so the comparison below
      // checks two things: the waiters wake in the order they came, and the flag is cleared before
      // any of them runs.
      order.push_back(session->isTransitioning ? -1 : i);
    });
  }
  // Lets all three waiters suspend before the runtime is released; one that arrived after the
  // transition would have nothing to wait for.
  loop.runUntilIdle();
  EXPECT_EQ(session->transitionWaiterCount(), 3u);
  runtime->release();
  ASSERT_TRUE(loop.runUntil([&] { return firstDone && order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(session->transitionWaiterCount(), 0u);
}

// ---- Live level --------------------------------------------------------------------------

// A clock whose reads wait while it is closed: a level query stays
// suspended in the meter until the test opens it.
class GateClock final : public MonotonicClock {
public:
  // This blocks the calling thread, not just a coroutine. The test polls isWaiting() from its
  // loop, so the meter has to read the clock on another thread. The returned time is constant, so
  // by this clock a recorded level does not age.
  time_point now() const override {
    std::unique_lock lock(mutex_);
    if (closed_) {
      waiting_ = true;
      opened_.wait(lock, [this] { return !closed_; });
      waiting_ = false;
    }
    return time_point{};
  }
  TimerId addTimer(time_point, std::move_only_function<void()>) override { return 0; }
  bool cancelTimer(TimerId) override { return false; }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  // The flag changes under the mutex, so a reader that has just tested it cannot miss the wake-up.
  // Notifying after the lock is released spares the woken thread from blocking on the mutex again.
  void open() {
    {
      std::lock_guard lock(mutex_);
      closed_ = false;
    }
    opened_.notify_all();
  }
  bool isWaiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

private:
  mutable std::mutex mutex_;
  mutable std::condition_variable opened_;
  bool closed_ = false;          // guarded by mutex_
  mutable bool waiting_ = false;  // guarded by mutex_
};

// One channel of 64 samples, each 0.5. Peak and root mean square are both 0.5 for such a signal,
// so the expected level does not depend on which of them the meter uses.
std::shared_ptr<AudioPCMBuffer> loudBuffer() {
  auto buffer = std::make_shared<AudioPCMBuffer>(*AudioPCMBuffer::create({AudioCommonFormat::float32, 48000, 1, false}, 64));
  buffer->setFrameLength(64);
  float* samples = static_cast<float*>(buffer->planeData(0));
  for (int i = 0; i < 64; ++i) samples[i] = 0.5f;
  return buffer;
}

class RecordingSessionLevelTest : public ::testing::Test {
protected:
  void SetUp() override {
    runtime = std::make_shared<ScriptedAudioRecordingRuntime>();
    runtime->state = bothSourcesState();
    session = h.makeSession(makeTestRecord(recordID, "Weekly"), runtime, bothSourcesState());
    h.activate(session);
    // The gate is still open here, so recording the buffer cannot block on the clock. The single
    // buffer serves every level read in a test.
    ASSERT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
      co_await session->audioLevelMeter->record(CapturedAudioBuffer(loudBuffer(), std::nullopt, std::nullopt), microphone);
    }));
  }

  // The level for `record`, with `meanwhile` run while the meter is read.
  double levelWhile(const std::function<void()>& meanwhile, const Uuid* record = nullptr) {
    std::optional<double> level;
    // The gate closes before the query is spawned; otherwise the query could pass the clock before
    // `meanwhile` had run.
    gate.close();
    const Uuid asked = record ? *record : recordID;
    spawn(TaskPriority::medium, MainActor::executor(), [&, asked]() -> Task<void> {
      level = co_await h.controller->audioLevel(asked);
    });
    // For a record that is not being recorded the controller answers without reading the meter.
    // Waiting for the gate would then not succeed, so both the wait and `meanwhile` are skipped.
    if (!record || *record == recordID) {
      EXPECT_TRUE(loop.runUntil([&] { return gate.isWaiting(); }));
      meanwhile();
    }
    gate.open();
    EXPECT_TRUE(loop.runUntil([&] { return level.has_value(); }));
    // A level of -1 matches none of the expected values, 0 or 0.5, so a query that did not finish
    // cannot pass as silence.
    return level.value_or(-1);
  }

  TestMainLoop loop;
  GateClock gate;
  // The harness is given the address of the gate, so the gate is declared before it and outlives
  // it.
  RecordingSessionControllerHarness h{loop, {}, &gate};
  const Uuid recordID = Uuid::random();
  std::shared_ptr<ScriptedAudioRecordingRuntime> runtime;
  std::shared_ptr<ActiveRecordingRuntime> session;
};

TEST_F(RecordingSessionLevelTest, LevelOfTheRecordingRecord) {
  EXPECT_NEAR(levelWhile([] {}), 0.5, 1e-6);
  const Uuid other = Uuid::random();
  EXPECT_EQ(levelWhile([] {}, &other), 0.0);
}

TEST_F(RecordingSessionLevelTest, LevelReadAcrossABoundaryASwitchOrTheEndIsZero) {
  // The revision changes while the query is held inside the meter. The meter still has the 0.5
  // sample, but the result is given up because it spans the boundary.
  EXPECT_EQ(levelWhile([&] { ++session->audioLevelBoundaryRevision; }), 0.0) << "a boundary";
  // A read that starts after the boundary gives 0.5 again, so the zero above came from the change
  // during the read and not from a lost sample.
  EXPECT_NEAR(levelWhile([] {}), 0.5, 1e-6);
  EXPECT_EQ(levelWhile([&] { runtime->state.inputMode = Mode::microphoneOnly; }), 0.0) << "an input switch";
  // This has to come last, since it leaves the controller without an active session and a later
  // read would not reach the meter.
  EXPECT_EQ(levelWhile([&] { ControllerAccess::placeActiveSession(*h.controller, nullptr); }), 0.0)
      << "the session's end";
}

}  // namespace
}  // namespace korvello
