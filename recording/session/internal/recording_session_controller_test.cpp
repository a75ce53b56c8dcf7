// The controller's slots and queries, the notifications of its observed
// fields, the issue-store rule, the session objects' completion and
// cancellation rules, the start checkpoints and the record transaction of
// the dependencies.
#include "recording/session/internal/recording_session_controller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/runtime/audio_recording_runtime_error.h"
#include "audio/runtime/recording_session_error.h"
#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "records/testing/fake_record_directory_coordinator.h"
#include "records/testing/main_actor_run.h"
#include "records/testing/test_record.h"
#include "recording/session/internal/audio_preparation_retry_operation.h"
#include "recording/session/internal/recording_session_lifecycle_operation.h"
#include "recording/session/testing/recording_session_controller_harness.h"
#include "recording/session/testing/recording_session_controller_test_access.h"
#include "recording/session/testing/scripted_recording_session_test_hooks.h"

namespace korvello {
namespace {

using ControllerAccess = RecordingSessionControllerTestAccess;

using Controller = RecordingSessionController;
using AcceptedStop = Controller::AcceptedStop;
using Branch = AcceptedStop::Branch;
using Phase = RecordingIndicatorSessionSnapshot::Phase;
using Kind = RecordingSessionIssue::Kind;
using testing::bothSourcesState;
using testing::makeTestRecord;
using testing::RecordingSessionControllerHarness;

// Makes a new operation on each call, without a cancel handler. Tests that need the same operation
// twice must keep the returned pointer, while tests that need just a matching record and token can
// pass a fresh one.
std::shared_ptr<RecordingSessionLifecycleOperation> operation(const Uuid& recordID, RecordingRuntimeToken token) {
  return std::make_shared<RecordingSessionLifecycleOperation>(recordID, token);
}

// The fixture's own harness serves the tests that follow one controller through several steps. The
// table tests build a new harness for each row on the same loop, so that issues, slots and
// counters of one row can't reach the next.
class RecordingSessionControllerTest : public ::testing::Test {
protected:
  // Counts the notifications of every observed field.
  void countNotifications() {
    // Relies on the field ids running from 0 without gaps and on kActiveSession being the highest.
    // A field numbered after it would not be counted, so move this bound when adding one.
    for (std::size_t property = 0; property <= Controller::kActiveSession; ++property) {
      // The field id is captured by value because the handler runs long after the loop variable
      // has changed.
      tokens.push_back(h.controller->observationRegistrar().observe(property, [this, property] { ++notified[property]; }));
    }
  }

  // Must be declared before the harness, which is constructed with it. Members are destroyed in
  // reverse order, so the loop also outlives the harness.
  TestMainLoop loop;
  RecordingSessionControllerHarness h{loop};
  const Uuid recordA = Uuid::random();
  const Uuid recordB = Uuid::random();
  // Two tokens with one record stand for two sessions of that record. Many tests pair record A
  // with t2 to check that a match on the record alone is not enough.
  const RecordingRuntimeToken t1 = RecordingRuntimeToken::random();
  const RecordingRuntimeToken t2 = RecordingRuntimeToken::random();
  std::vector<store::ObservationToken> tokens;
  // Reading a missing key through operator[] inserts 0, so a field that has never notified can be
  // compared with 0 directly.
  std::map<std::size_t, int> notified;
};

// ---- Slots and queries -------------------------------------------------------------------

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"  // the table names only what a case sets
struct SlotCase {
  // The rows use designated initializers, which C++ requires in declaration order. Reordering
  // these fields breaks the table, and a field left out of a row keeps its default, so every query
  // not named in a row is expected to answer false.
  std::string name;
  bool starting = false;         // record A, token t1 (B, t2 when `startingIsB`)
  bool startingIsB = false;
  bool active = false;           // record A, token t1
  bool activePaused = false;
  bool stopping = false;         // record A, token t1
  // Set independently of the slots, so a row can hold a stop that names a session in none of them.
  std::optional<AcceptedStop> stop;
  bool busy = false;
  std::optional<Phase> phase;    // of a snapshot of A, t1; none: no snapshot
  bool stoppingA1 = false;       // isStopping(A, t1)
  bool stoppingA2 = false;       // isStopping(A, t2)
  bool stoppingB2 = false;       // isStopping(B, t2)
};

// The rows fix an order of precedence. A filled stopping slot decides first, then an accepted stop
// that matches the current session, then the active session, and last the starting one. So
// starting plus active reads as recording, and an accepted stop for A with t2 leaves A with t1 in
// the starting phase.
TEST_F(RecordingSessionControllerTest, SlotsAnswerBusyStoppingAndTheIndicatorSnapshot) {
  // In the last row the accepted stop names B with t2, yet isStopping(B, t2) is expected to be
  // false, because the stopping slot holds A and takes precedence over the accepted stop.
  const std::vector<SlotCase> cases = {
      {.name = "no session"},
      {.name = "starting", .starting = true, .busy = true, .phase = Phase::starting},
      {.name = "starting, stop before capture", .starting = true, .stop = AcceptedStop{recordA, t1, Branch::beforeCapture},
       .busy = true, .phase = Phase::stopping, .stoppingA1 = true},
      {.name = "starting, stop of another token", .starting = true, .stop = AcceptedStop{recordA, t2, Branch::beforeCapture},
       .busy = true, .phase = Phase::starting},
      {.name = "starting and active", .starting = true, .active = true, .busy = true, .phase = Phase::recording},
      {.name = "active, paused", .active = true, .activePaused = true, .busy = true, .phase = Phase::paused},
      {.name = "active, finish accepted", .active = true, .stop = AcceptedStop{recordA, t1, Branch::finish}, .busy = true,
       .phase = Phase::stopping, .stoppingA1 = true},
      {.name = "active, before-capture branch counts too", .active = true,
       .stop = AcceptedStop{recordA, t1, Branch::beforeCapture}, .busy = true, .phase = Phase::stopping,
       .stoppingA1 = true},
      {.name = "stopping and active", .active = true, .stopping = true, .busy = true, .phase = Phase::stopping,
       .stoppingA1 = true},
      {.name = "stopping A, B starting with an accepted stop", .starting = true, .startingIsB = true, .stopping = true,
       .stop = AcceptedStop{recordB, t2, Branch::beforeCapture}, .busy = true, .phase = Phase::stopping,
       .stoppingA1 = true},
  };
  for (const SlotCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSessionControllerHarness harness(loop);
    Controller& controller = *harness.controller;
    // The slots are filled directly through the test access, without running a start or a stop, so
    // that combinations such as starting and active together can be set up at will.
    if (c.starting) {
      ControllerAccess::placeStartingSession(controller, c.startingIsB ? operation(recordB, t2) : operation(recordA,
          t1));
    }
    if (c.active) {
      // Built with an explicit t1, since the stops and the queries in the table are written
      // against that token.
      auto session = harness.makeSession(makeTestRecord(recordA, "A"), std::make_shared<testing::ScriptedAudioRecordingRuntime>(),
                                         bothSourcesState(), MicrophoneSelection::systemDefault(), t1);
      // The paused phase comes from the session's pause reason, so setting this one field is
      // enough to turn recording into paused.
      if (c.activePaused) session->pauseReason = RecordingPauseReason::manual;
      harness.activate(session);
    }
    if (c.stopping) ControllerAccess::placeStoppingSession(controller, operation(recordA, t1));
    // Called for every row; a row without a stop passes an absent value.
    ControllerAccess::setAcceptedStop(controller, c.stop);

    EXPECT_EQ(controller.isBusy(), c.busy);
    EXPECT_EQ(controller.isStopping(recordA, t1), c.stoppingA1);
    EXPECT_EQ(controller.isStopping(recordA, t2), c.stoppingA2);
    EXPECT_EQ(controller.isStopping(recordB, t2), c.stoppingB2);
    std::optional<RecordingIndicatorSessionSnapshot> snapshot = controller.indicatorSessionSnapshot();
    // Must be an assertion that ends the test, because the checks below dereference both the
    // snapshot and the expected phase.
    ASSERT_EQ(snapshot.has_value(), c.phase.has_value());
    if (!snapshot) continue;
    // A stopping session supplies the snapshot's identity even when B is starting. In the last row
    // startingIsB and stopping are both true, so isB is false and the snapshot must carry A and
    // t1.
    const bool isB = c.startingIsB && !c.stopping;
    EXPECT_EQ(snapshot->recordID, isB ? recordB : recordA);
    EXPECT_EQ(snapshot->runtimeToken, isB ? t2 : t1);
    EXPECT_EQ(snapshot->phase, *c.phase);
  }
}

#pragma GCC diagnostic pop

// The duration sample is stored apart from the session, so the snapshot has to match it by record
// and token before showing it. Otherwise a new session would briefly show the length of the
// previous one.
TEST_F(RecordingSessionControllerTest, SnapshotShowsOnlyTheDurationSampleOfItsOwnSession) {
  auto session = h.makeScriptedSession(makeTestRecord(recordA, "A"), bothSourcesState());
  h.activate(session);
  // Advancing the harness by two seconds must leave a sample for this session, which the snapshot
  // then reports as 2.0.
  h.advanceSeconds(2);
  auto snapshot = h.controller->indicatorSessionSnapshot();
  ASSERT_TRUE(snapshot && snapshot->durationSample);
  EXPECT_EQ(snapshot->durationSample->duration, 2.0);

  // The record matches and only the token differs, so this fails if the snapshot compares records
  // alone.
  ControllerAccess::setDurationSample(*h.controller, RecordingSessionDurationSample{recordA, t2, 40});
  snapshot = h.controller->indicatorSessionSnapshot();
  ASSERT_TRUE(snapshot);
  EXPECT_FALSE(snapshot->durationSample) << "a sample of an earlier session";
  // The foreign sample must not disturb the token query, which still answers for A's active
  // session and has no answer for B.
  EXPECT_EQ(h.controller->activeRuntimeToken(recordA), session->runtimeToken);
  EXPECT_EQ(h.controller->activeRuntimeToken(recordB), std::nullopt);
}

// The token is a guard against removing a newer completion. The stored one carries t2, so asking
// with t1 must leave it in place, while asking without a token takes whatever the record has.
TEST_F(RecordingSessionControllerTest, RemoveTerminalCompletionTakesOnlyTheMatchingOrAnyWithoutToken) {
  struct Case {
    std::string name;
    bool stored;
    std::optional<RecordingRuntimeToken> asked;
    bool returned;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"nothing stored", false, t1, false, false},
      {"absent token", true, std::nullopt, true, false},
      {"current token", true, t2, true, false},
      {"older token", true, t1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSessionControllerHarness harness(loop);
    const RecordingSessionTerminalCompletion completion{recordA, t2, RecordingSessionStopResult::completed()};
    if (c.stored) ControllerAccess::recordTerminalCompletion(*harness.controller, completion);
    int changes = 0;
    // Counts the changes of this one field, starting after the completion is stored, so that
    // storing it is not included.
    auto token = harness.controller->observationRegistrar().observe(Controller::kTerminalCompletions, [&] { ++changes; });
    auto removed = harness.controller->removeTerminalCompletion(recordA, c.asked);
    EXPECT_EQ(removed.has_value(), c.returned);
    // The removed value must be the stored completion itself, not just some value, since the
    // caller receives it as the result.
    if (removed) {
      EXPECT_EQ(*removed, completion);
    }
    EXPECT_EQ(harness.controller->terminalCompletion(recordA).has_value(), c.kept);
    // A removal that finds nothing or refuses the token stays silent, unlike setting an absent
    // issue, which notifies.
    EXPECT_EQ(changes, c.returned ? 1 : 0);
  }
}

// The first completion for a record and token wins. The second call here carries a different
// result, so an overwrite would show in the stored value, and a rejected call must neither raise
// the revision nor notify.
TEST_F(RecordingSessionControllerTest, TerminalCompletionIsKeptOnceAndRaisesTheRevisionOnce) {
  countNotifications();
  const RecordingSessionTerminalCompletion first{recordA, t1, RecordingSessionStopResult::noActiveSession()};
  ControllerAccess::recordTerminalCompletion(*h.controller, first);
  ControllerAccess::recordTerminalCompletion(*h.controller, {recordA, t1, RecordingSessionStopResult::completed()});
  EXPECT_EQ(h.controller->terminalCompletion(recordA), first);
  EXPECT_EQ(ControllerAccess::terminalCompletionRevision(*h.controller), 1);
  EXPECT_EQ(notified[Controller::kTerminalCompletions], 1);
  EXPECT_EQ(notified[Controller::kTerminalCompletionRevision], 1);
}

// ---- Notifications -----------------------------------------------------------------------

TEST_F(RecordingSessionControllerTest, EqualWholeValuesAreStoredSilentlyWhileSlotsAndEntriesAlwaysNotify) {
  // Two ways of writing are compared. Assigning a whole value notifies if it differs from the
  // stored one, whereas writing a map entry or a session slot notifies regardless.
  countNotifications();
  const RecordingSessionIssue issue = RecordingSessionIssue::audioRecordingFailed("disk full");

  ControllerAccess::setIssuesByRecordID(*h.controller, {{recordA, issue}});
  ControllerAccess::setIssuesByRecordID(*h.controller, {{recordA, issue}});
  EXPECT_EQ(notified[Controller::kIssuesByRecordID], 1) << "an equal map";
  // The first call writes the issue A already has and the second removes one B never had. Both
  // still count, which takes the total from 1 to 3.
  ControllerAccess::setIssue(*h.controller, recordA, issue);
  ControllerAccess::setIssue(*h.controller, recordB, std::nullopt);
  EXPECT_EQ(notified[Controller::kIssuesByRecordID], 3) << "entry changes, even unchanged or absent ones";

  // The revision starts at 0, so this assignment changes nothing and must stay silent; moving to 5
  // then gives one notification.
  ControllerAccess::setTerminalCompletionRevision(*h.controller, 0);
  EXPECT_EQ(notified[Controller::kTerminalCompletionRevision], 0);
  ControllerAccess::setTerminalCompletionRevision(*h.controller, 5);
  EXPECT_EQ(notified[Controller::kTerminalCompletionRevision], 1);

  const AcceptedStop stop{recordA, t1, Branch::finish};
  ControllerAccess::setAcceptedStop(*h.controller, stop);
  ControllerAccess::setAcceptedStop(*h.controller, stop);
  EXPECT_EQ(notified[Controller::kAcceptedStop], 1);

  const RecordingSessionDurationSample sample{recordA, t1, 3};
  ControllerAccess::setDurationSample(*h.controller, sample);
  ControllerAccess::setDurationSample(*h.controller, sample);
  EXPECT_EQ(notified[Controller::kDurationSample], 1);

  // Kept in a variable so that the second placement passes the very same object. A slot is not
  // compared with its old content, so this gives 2 notifications.
  auto starting = operation(recordA, t1);
  ControllerAccess::placeStartingSession(*h.controller, starting);
  ControllerAccess::placeStartingSession(*h.controller, starting);
  // The stopping slot is already empty here, and clearing it again still notifies once.
  ControllerAccess::placeStoppingSession(*h.controller, nullptr);
  EXPECT_EQ(notified[Controller::kStartingSession], 2) << "the same operation again";
  EXPECT_EQ(notified[Controller::kStoppingSession], 1) << "absent again";
}

TEST_F(RecordingSessionControllerTest, QueriesRegisterTheirReaderForTheFieldsTheyRead) {
  auto session = h.makeScriptedSession(makeTestRecord(recordA, "A"), bothSourcesState());
  h.activate(session);
  int changes = 0;
  // The first callback performs the reads to be tracked and the second runs on a change to a field
  // that was read. The snapshot's value is dropped because only its reads matter.
  store::withObservationTracking([&] { (void)h.controller->indicatorSessionSnapshot(); }, [&] { ++changes; });
  ControllerAccess::setIssue(*h.controller, recordB, RecordingSessionIssue(Kind::inputDeviceChanged));
  EXPECT_EQ(changes, 0) << "the snapshot does not read the issues";
  // The phase depends on the accepted stop, so a reader of the snapshot must hear of this change
  // or it would keep showing recording during a stop.
  ControllerAccess::setAcceptedStop(*h.controller, AcceptedStop{recordA, session->runtimeToken, Branch::finish});
  EXPECT_EQ(changes, 1);
}

// ---- Issue-store rule --------------------------------------------------------------------

TEST_F(RecordingSessionControllerTest, NewIssuesOfThreeCasesBecomeFeedbackIssuesByStage) {
  // The slot filled at the moment an issue is stored decides the stage: starting gives
  // recordingStart, stopping gives recordingFinalize, and active or no slot gives
  // recordingRuntime. Starting wins when both are filled, except that a runtime failure is dropped
  // whenever the stopping slot is filled.
  enum class Slot { none, starting, active, stopping, startingAndStopping };
  const FeedbackIssue start{FeedbackStage::recordingStart, FeedbackCause::recordingFailed};
  const FeedbackIssue runtime{FeedbackStage::recordingRuntime, FeedbackCause::recordingFailed};
  // The finalize stage comes with its own cause, so a plain recording failure stored during a stop
  // is reported as audioFinalizeFailed.
  const FeedbackIssue finalize{FeedbackStage::recordingFinalize, FeedbackCause::audioFinalizeFailed};
  const auto failed = RecordingSessionIssue::audioRecordingFailed("disk full");
  const auto runtimeFailed = RecordingSessionIssue::audioRuntimeFailed("device gone");
  const auto resume = RecordingSessionIssue::sourceResumeFailed(AudioInputSource::systemAudio, "tap refused");
  struct Case {
    std::string name;
    // Stored before any slot is filled, so an earlier failure has already produced its own runtime
    // feedback issue and event by the time the next one arrives.
    std::optional<RecordingSessionIssue> previous;
    std::optional<RecordingSessionIssue> next;
    Slot slot;
    std::optional<FeedbackIssue> expected;
  };
  const std::vector<Case> cases = {
      {"failed, no slot", {}, failed, Slot::none, runtime},
      {"failed while starting", {}, failed, Slot::starting, start},
      {"failed while active", {}, failed, Slot::active, runtime},
      {"failed while stopping", {}, failed, Slot::stopping, finalize},
      {"starting wins over stopping", {}, failed, Slot::startingAndStopping, start},
      {"runtime failure while stopping", {}, runtimeFailed, Slot::stopping, std::nullopt},
      {"runtime failure while starting and stopping", {}, runtimeFailed, Slot::startingAndStopping, std::nullopt},
      {"runtime failure while starting", {}, runtimeFailed, Slot::starting, start},
      {"runtime failure while active", {}, runtimeFailed, Slot::active, runtime},
      {"resume failure", {}, resume, Slot::active, runtime},
      {"resume failure while stopping", {}, resume, Slot::stopping, finalize},
      {"unchanged issue", failed, failed, Slot::active, std::nullopt},
      {"another text", failed, RecordingSessionIssue::audioRecordingFailed("other"), Slot::active, runtime},
      {"another case after a counted one", failed, runtimeFailed, Slot::active, runtime},
      {"permission denied", {}, RecordingSessionIssue(Kind::microphonePermissionDenied), Slot::active, std::nullopt},
      {"system audio unavailable", {}, RecordingSessionIssue(Kind::systemAudioUnavailable), Slot::starting, std::nullopt},
      {"removed", failed, std::nullopt, Slot::active, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSessionControllerHarness harness(loop);
    Controller& controller = *harness.controller;
    if (c.previous) ControllerAccess::setIssue(controller, recordA, c.previous);
    // The baseline is taken after the previous issue but before the slots are filled. For the
    // unchanged row it is one event, and it must still be one after the same issue is set again;
    // with another text it becomes two.
    const std::optional<FeedbackIssue> before = controller.feedbackIssue(recordA);
    const std::size_t eventsBefore = harness.diagnostics.events().size();
    if (c.slot == Slot::starting || c.slot == Slot::startingAndStopping) {
      ControllerAccess::placeStartingSession(controller, operation(recordA, t1));
    }
    if (c.slot == Slot::stopping || c.slot == Slot::startingAndStopping) {
      ControllerAccess::placeStoppingSession(controller, operation(recordA, t1));
    }
    // Activation comes after the baseline, so the checks below also show that filling a slot
    // records no event by itself.
    if (c.slot == Slot::active) {
      harness.activate(harness.makeScriptedSession(makeTestRecord(recordA, "A"), bothSourcesState()));
    }
    // The slots must be in place before this call, because the stage is chosen when the issue is
    // stored.
    ControllerAccess::setIssue(controller, recordA, c.next);

    const auto& events = harness.diagnostics.events();
    if (c.expected) {
      EXPECT_EQ(controller.feedbackIssue(recordA), c.expected);
      ASSERT_EQ(events.size(), eventsBefore + 1);
      EXPECT_EQ(events.back().stage, c.expected->stage);
      EXPECT_EQ(events.back().cause, c.expected->cause);
    } else {
      // Compared with the earlier value and not with none: in the removed row the feedback issue
      // of the first failure has to survive.
      EXPECT_EQ(controller.feedbackIssue(recordA), before);
      EXPECT_EQ(events.size(), eventsBefore);
    }
  }
}

// A whole assignment is compared entry by entry with the old map. The first records A, the second
// records just B because A is unchanged, and the third records A's new text while dropping B,
// which gives 1, 2 and 3 events.
TEST_F(RecordingSessionControllerTest, WholeAssignmentRecordsOnlyChangedIssuesOfOtherRecordsToo) {
  const auto failed = RecordingSessionIssue::audioRecordingFailed("disk full");
  ControllerAccess::setIssuesByRecordID(*h.controller, {{recordA, failed}});
  ControllerAccess::setIssuesByRecordID(*h.controller, {{recordA, failed}, {recordB,
                                        RecordingSessionIssue::audioRecordingFailed("b")}});
  EXPECT_EQ(h.diagnostics.events().size(), 2u) << "A once, then B";
  ControllerAccess::setIssuesByRecordID(*h.controller, {{recordA,
                                        RecordingSessionIssue::audioRecordingFailed("again")}});
  EXPECT_EQ(h.diagnostics.events().size(), 3u);
  EXPECT_TRUE(h.controller->feedbackIssue(recordB)) << "a removed issue keeps its feedback issue";
}

// This path records the finalize feedback without storing an issue and with no slot filled, so its
// stage is fixed and does not follow the slot rule.
TEST_F(RecordingSessionControllerTest, AudioFinalizationFeedbackIssueIsStoredAndRecorded) {
  ControllerAccess::recordAudioFinalizationFeedbackIssue(*h.controller, recordA);
  const FeedbackIssue expected{FeedbackStage::recordingFinalize, FeedbackCause::audioFinalizeFailed};
  EXPECT_EQ(h.controller->feedbackIssue(recordA), expected);
  ASSERT_EQ(h.diagnostics.events().size(), 1u);
  EXPECT_EQ(h.diagnostics.events()[0].cause, FeedbackCause::audioFinalizeFailed);
}

// The flag selects the source: true runs the system audio hook and false the microphone hook. The
// expected list also checks that neither call runs both.
TEST_F(RecordingSessionControllerTest, InterruptionHookOfTheHandledSourceRuns) {
  std::vector<std::string> calls;
  RecordingSessionDependencies dependencies;
  auto hooks = std::make_shared<testing::ScriptedRecordingSessionTestHooks>();
  hooks->onSystemAudioHandled = [&] { calls.push_back("system audio"); };
  hooks->onMicrophoneHandled = [&] { calls.push_back("microphone"); };
  dependencies.testHooks = hooks;
  RecordingSessionControllerHarness harness(loop, dependencies);
  ControllerAccess::runInterruptionHandledHook(*harness.controller, true);
  ControllerAccess::runInterruptionHandledHook(*harness.controller, false);
  ControllerAccess::runInterruptionHandledHook(*h.controller, true);  // no hooks: nothing
  EXPECT_EQ(calls, (std::vector<std::string>{"system audio", "microphone"}));
}

// ---- Session objects ---------------------------------------------------------------------

TEST_F(RecordingSessionControllerTest, LifecycleOperationCompletesOnceAndResumesWaitersInOrder) {
  // Completion is one-shot: it stores the first result, wakes those waiting in the order they
  // began, and lets later waiters through at once.
  auto op = operation(recordA, t1);
  std::vector<int> order;
  for (int i = 0; i < 3; ++i) {
    // The index is captured by value, since the loop variable is gone by the time the waiter
    // resumes.
    spawn(TaskPriority::medium, MainActor::executor(), [op, &order, i]() -> Task<void> {
      co_await op->waitForCompletion();
      order.push_back(i);
    });
  }
  // Lets all three tasks reach their wait before the completion. Without this run the test would
  // cover only waiters that arrive late.
  loop.runUntilIdle();
  EXPECT_TRUE(order.empty());
  op->complete(RecordingSessionStopResult::noActiveSession());
  // A different result is passed on purpose, so that a second completion replacing the first would
  // be seen.
  op->complete(RecordingSessionStopResult::completed());
  loop.runUntilIdle();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(op->stopResult(), RecordingSessionStopResult::noActiveSession()) << "the second completion changed it";

  // A waiter that arrives after completion must not suspend for good, as nothing would wake it
  // again.
  bool late = false;
  testing::runOnMainActor(loop, [&]() -> Task<void> {
    co_await op->waitForCompletion();
    late = true;
  });
  EXPECT_TRUE(late);
  EXPECT_FALSE(op->recordSharedFatalError(AudioRecordingFailure("late"))) << "completed";
}

// A cancel request may arrive before the operation is ready to be cancelled. It is then
// remembered, and the handler runs after cancellation is enabled, so the request is neither lost
// nor delivered twice.
TEST_F(RecordingSessionControllerTest, CancellationReachesTheHandlerOnceAndOnlyWhenEnabled) {
  for (bool enableFirst : {false, true}) {
    SCOPED_TRACE(enableFirst ? "enabled, then cancelled" : "cancelled, then enabled");
    int handled = 0;
    RecordingSessionLifecycleOperation op(recordA, t1, [&] { ++handled; });
    if (enableFirst) op.enableCancellation();
    op.cancel();
    // An early cancel must not reach the handler yet, so the count is still 0 in the
    // cancelled-first run and already 1 in the other.
    EXPECT_EQ(handled, enableFirst ? 1 : 0);
    // Repeats both calls in mixed order. The count has to end at exactly 1 either way: it rises
    // from 0 in the first run and stays at 1 in the second.
    op.enableCancellation();
    op.cancel();
    op.enableCancellation();
    EXPECT_EQ(handled, 1);
    EXPECT_TRUE(op.isCancelled());
    EXPECT_TRUE(op.didRequestCancellation());
  }
}

// The return value tells the caller whether its error was the one stored. A refused error leaves
// the operation as it was, so the first cause is the one later reported.
TEST_F(RecordingSessionControllerTest, SharedFatalErrorKeepsTheFirstUnlessTheStartIsFinishing) {
  RecordingSessionLifecycleOperation op(recordA, t1);
  EXPECT_TRUE(op.recordSharedFatalError(AudioRecordingFailure("first")));
  EXPECT_FALSE(op.recordSharedFatalError(AudioRecordingFailure("second")));
  EXPECT_EQ(op.sharedFatalError(), AudioRecordingFailure("first"));

  RecordingSessionLifecycleOperation finishing(recordA, t1);
  // Once a start is finishing, a late error is refused even though none is stored yet, and the
  // operation keeps no trace of it.
  finishing.isFinishingStart = true;
  EXPECT_FALSE(finishing.recordSharedFatalError(AudioRecordingFailure("late")));
  EXPECT_FALSE(finishing.sharedFatalError());
}

TEST_F(RecordingSessionControllerTest, RetryOperationHandsItsResultToEveryWaiterInOrder) {
  AudioPreparationRetryOperation retry;
  // Results are stored with the waiter's index, so that the order of resumption can be checked
  // along with the value.
  std::vector<std::pair<int, RecordingSessionStopResult>> results;
  for (int i = 0; i < 2; ++i) {
    spawn(TaskPriority::medium, MainActor::executor(), [&retry, &results, i]() -> Task<void> {
      results.emplace_back(i, co_await retry.waitForResult());
    });
  }
  // Both waiters have to be suspended before the result is handed over, or the order check would
  // prove nothing about waking them.
  loop.runUntilIdle();
  const RecordingSessionStopResult failed{RecordingSessionStopResult::AudioFinalizationFailed{"assembly"}, {}, {}};
  retry.finish(failed);
  loop.runUntilIdle();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].first, 0);
  EXPECT_EQ(results[1].second, failed);
  // The result stays available after finish, so a caller that asks too late still gets it.
  std::optional<RecordingSessionStopResult> late;
  testing::runOnMainActor(loop, [&]() -> Task<void> { late = co_await retry.waitForResult(); });
  EXPECT_EQ(late, failed);
}

// ---- Start checkpoints -------------------------------------------------------------------

template <class E>
bool throws(const std::function<void()>& f) {
  // Answers true for E and for types derived from it. False covers both another exception and none
  // at all, so a case that expects no exception uses EXPECT_NO_THROW instead.
  try {
    f();
  } catch (const E&) {
    return true;
  } catch (...) {
    return false;
  }
  return false;
}

// The checkpoint tests its reasons in this order: a recorded fatal error, the operation no longer
// holding the starting slot, an accepted stop before capture, and cancellation. Each row sets
// several reasons at once where the order matters, so swapping two checks makes a row fail.
TEST_F(RecordingSessionControllerTest, StartCheckpointTakesTheReasonsInOrderOfPrecedence) {
  enum class Expect { fatal, cancelled, stoppedBeforeCapture, nothing };
  struct Case {
    std::string name;
    bool fatal;
    bool isStarting;
    std::optional<Branch> stop;  // for A, t1
    // Gives the stop t2 in place of t1; it has no effect in a row without a stop.
    bool stopOfOtherToken;
    bool cancelled;
    Expect expected;
  };
  const std::vector<Case> cases = {
      {"fatal error beats everything", true, false, Branch::beforeCapture, false, true, Expect::fatal},
      {"fatal error while starting", true, true, Branch::beforeCapture, false, true, Expect::fatal},
      {"overtaken beats an accepted stop", false, false, Branch::beforeCapture, false, false, Expect::cancelled},
      {"stop before capture beats cancellation", false, true, Branch::beforeCapture, false, true,
       Expect::stoppedBeforeCapture},
      {"finish stop does not interrupt", false, true, Branch::finish, false, false, Expect::nothing},
      {"stop of another token", false, true, Branch::beforeCapture, true, false, Expect::nothing},
      {"cancelled", false, true, std::nullopt, false, true, Expect::cancelled},
      {"running start", false, true, std::nullopt, false, false, Expect::nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSessionControllerHarness harness(loop);
    auto op = operation(recordA, t1);
    // An overtaken start is modelled by placing another operation for the same record, with t2, in
    // the slot. The slot is therefore occupied, just not by the operation being checked.
    ControllerAccess::placeStartingSession(*harness.controller, c.isStarting ? op : operation(recordA, t2));
    if (c.fatal) op->recordSharedFatalError(AudioRecordingFailure("device gone"));
    if (c.stop) ControllerAccess::setAcceptedStop(*harness.controller, AcceptedStop{recordA,
                                                  c.stopOfOtherToken ? t2 : t1, *c.stop});
    // Cancellation is never enabled on this operation, so the checkpoint has to react to the
    // request itself and not to the handler having run.
    if (c.cancelled) op->cancel();
    // The check leaves the reasons in place, which is why it can be run twice on the same
    // operation below.
    auto check = [&] { harness.controller->throwIfStartInterrupted(*op); };
    switch (c.expected) {
      case Expect::fatal: EXPECT_TRUE(throws<AudioRecordingFailure>(check)); break;
      case Expect::cancelled:
        EXPECT_TRUE(throws<RecordingSessionError>(check));
        // Runs the check again because the helper reports just the type, and the error must also
        // carry the startCancelled case.
        try {
          check();
        } catch (const RecordingSessionError& error) {
          EXPECT_EQ(error.errorCase(), RecordingSessionError::Case::startCancelled);
        }
        break;
      case Expect::stoppedBeforeCapture: EXPECT_TRUE(throws<AudioRecordingStartInterruption>(check)); break;
      case Expect::nothing: EXPECT_NO_THROW(check()); break;
    }
  }
}

// Three things have to agree: the branch is beforeCapture, the record and token match, and the
// starting slot still holds that session.
TEST_F(RecordingSessionControllerTest, StopBeforeCaptureCountsOnlyForTheStartingSlot) {
  auto op = operation(recordA, t1);
  ControllerAccess::placeStartingSession(*h.controller, op);
  ControllerAccess::setAcceptedStop(*h.controller, AcceptedStop{recordA, t1, Branch::finish});
  EXPECT_FALSE(ControllerAccess::hasAcceptedStopBeforeCapture(*h.controller, recordA, t1)) << "the finish branch";
  ControllerAccess::setAcceptedStop(*h.controller, AcceptedStop{recordA, t1, Branch::beforeCapture});
  EXPECT_TRUE(ControllerAccess::hasAcceptedStopBeforeCapture(*h.controller, recordA, t1));
  EXPECT_FALSE(ControllerAccess::hasAcceptedStopBeforeCapture(*h.controller, recordA, t2));
  // The accepted stop is left set. Emptying the slot alone must turn the answer to false, so a
  // stale stop can't affect a session that has moved on.
  ControllerAccess::placeStartingSession(*h.controller, nullptr);
  EXPECT_FALSE(ControllerAccess::hasAcceptedStopBeforeCapture(*h.controller, recordA, t1)) << "no longer starting";
}

// The first three calls each differ from the stored stop in a single respect: the branch, the
// token, then the record. None may clear it, otherwise the end of one session could wipe out the
// stop accepted for another.
TEST_F(RecordingSessionControllerTest, ClearAcceptedStopClearsOnlyItsOwnBranchAndToken) {
  const AcceptedStop stop{recordA, t1, Branch::beforeCapture};
  ControllerAccess::setAcceptedStop(*h.controller, stop);
  ControllerAccess::clearAcceptedStop(*h.controller, Branch::finish, *operation(recordA, t1));
  ControllerAccess::clearAcceptedStop(*h.controller, Branch::beforeCapture, *operation(recordA, t2));
  ControllerAccess::clearAcceptedStop(*h.controller, Branch::beforeCapture, *operation(recordB, t1));
  EXPECT_EQ(ControllerAccess::acceptedStop(*h.controller), stop);
  // A newly made operation is enough to clear the stop, since the match is on record and token and
  // not on the object.
  ControllerAccess::clearAcceptedStop(*h.controller, Branch::beforeCapture, *operation(recordA, t1));
  EXPECT_FALSE(ControllerAccess::acceptedStop(*h.controller));
}

// ---- Record transactions -----------------------------------------------------------------

TEST_F(RecordingSessionControllerTest, RecordTransactionIsARecordOperationOfTheDirectoryCoordinator) {
  auto record = makeTestRecord(recordA, "A");
  // Shared by both rows, so its counter keeps growing and has to be compared as a difference. The
  // row without a directory still asks this coordinator for its keys, to show that nothing reached
  // it.
  auto directory = std::make_shared<testing::FakeRecordDirectoryCoordinator>();
  for (bool withDirectory : {true, false}) {
    SCOPED_TRACE(withDirectory ? "directory coordinator" : "none");
    RecordingSessionDependencies dependencies;
    if (withDirectory) dependencies.recordDirectoryCoordinator = directory;
    const int beganBefore = directory->beginRecordOperationCount;
    std::set<RecordArtifactTransactionCoordinator::Key> held, after;
    // The helper returns the exception that left the task, or null if there was none, so a false
    // value here means the whole sequence ran through.
    ASSERT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
      co_await dependencies.beginRecordTransaction(record);
      // Read between begin and finish, the one moment at which the record's key should be held.
      held = co_await directory->coordinator->activeKeys();
      // Finishing through a copy: the copies share what is held.
      RecordingSessionDependencies copy = dependencies;
      co_await copy.finishRecordTransaction(recordA);
      // Finishing twice must be harmless: the second call finds nothing held and must not throw.
      co_await copy.finishRecordTransaction(recordA);
      after = co_await directory->coordinator->activeKeys();
    }));
    const auto key = RecordArtifactTransactionCoordinator::Key::record(recordA);
    // With a directory coordinator the transaction begins exactly one record operation; without
    // one the count must not move.
    EXPECT_EQ(directory->beginRecordOperationCount - beganBefore, withDirectory ? 1 : 0);
    EXPECT_EQ(held.contains(key), withDirectory);
    EXPECT_TRUE(after.empty());
  }
}

// A begin that fails must pass its error on and leave no entry behind, because callers may still
// run their usual finish afterwards.
TEST_F(RecordingSessionControllerTest, RefusedRecordOperationPropagatesAndHoldsNothing) {
  auto directory = std::make_shared<testing::FakeRecordDirectoryCoordinator>();
  directory->beginFailure = std::make_exception_ptr(CancellationError());
  RecordingSessionDependencies dependencies;
  dependencies.recordDirectoryCoordinator = directory;
  // The error comes back as a pointer instead of being rethrown, so its kind can be checked after
  // the loop has finished.
  std::exception_ptr error = testing::runOnMainActor(loop, [&]() -> Task<void> {
    co_await dependencies.beginRecordTransaction(makeTestRecord(recordA, "A"));
  });
  EXPECT_TRUE(isCancellation(error));
  std::set<RecordArtifactTransactionCoordinator::Key> held;
  ASSERT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
    // Finishing a transaction that never began must neither throw nor leave a key held.
    co_await dependencies.finishRecordTransaction(recordA);
    held = co_await directory->coordinator->activeKeys();
  }));
  EXPECT_TRUE(held.empty());
}

}  // namespace
}  // namespace korvello
