// A recording run's end on the test main loop: the real session controller
// with a scripted runtime, the real finalization coordinator and library, a
// scripted intake, registration and save. The window is an observer of the
// run; the record view reads the commands' readout.
#include "recording/session/recording_run.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "audio/runtime/audio_recording_runtime_error.h"
#include "core/concurrency/main_actor.h"
#include "core/testing/capturing_log_sink.h"
#include "platform/store/model_context.h"
#include "platform/store/model_saving.h"
#include "recording/session/internal/active_recording_runtime.h"
#include "recording/session/new_record_observation.h"
#include "recording/session/internal/recording_finalization_coordinator.h"
#include "recording/session/recording_registration.h"
#include "recording/session/recording_session_commands.h"
#include "recording/session/internal/recording_session_controller.h"
#include "recording/session/testing/recording_session_controller_harness.h"
#include "recording/session/testing/recording_session_controller_test_access.h"
#include "recording/session/testing/scripted_audio_recording_runtime.h"
#include "records/record.h"
#include "records/testing/fake_record_directory_ports.h"
#include "records/testing/temporary_record_library.h"
#include "transcription/queue/testing/scripted_post_recording_intake.h"

namespace korvello {
namespace {

using ControllerAccess = RecordingSessionControllerTestAccess;

using testing::RecordingSessionControllerHarness;
using testing::TemporaryRecordLibrary;

// Stands in for the app's registration. It refuses every new recording and keeps the ended tokens
// in call order, so a test can check which token ended and how often. The one flag `terminating`
// drives both `isTerminating` and `allowsNewWork`, which therefore can't contradict each other.
class CommandsTestRegistration final : public RecordingRegistration {
public:
  bool isTerminating() const override { return terminating; }
  bool allowsNewWork() const override { return !terminating; }
  bool hasActiveRecording() const override { return false; }
  // Nothing is registered through here: the runs in these tests are given the fixture's
  // `cleanupToken` directly.
  std::optional<Uuid> beginRecording(Uuid, std::weak_ptr<RecordingTerminationStop>) override { return std::nullopt; }
  bool isActiveRecording(const Uuid&) const override { return false; }
  // Repeats are kept, not merged, so a token ended twice shows up as two entries.
  void endRecording(const Uuid& token) override { ended.push_back(token); }

  bool terminating = false;
  std::vector<Uuid> ended;
};

// Saves through the real context unless told to fail. A failing save throws before the context is
// touched, so that call writes nothing to the store.
class CommandsTestSaving final : public store::ModelSaving {
public:
  explicit CommandsTestSaving(store::ModelContext& context) : context_(context) {}
  void save() override {
    // Runs before the failure check, so a test sees the attempt even when the save then throws.
    if (onSave) onSave();
    if (fails) throw std::runtime_error("store is read-only");
    context_.save();
  }

  bool fails = false;
  std::function<void()> onSave;

private:
  // Not owned: the context must outlive this object. The fixture declares `library` ahead of
  // `saving` for that reason.
  store::ModelContext& context_;
};

class RecordingRunTest : public ::testing::Test {
protected:
  using Outcome = RecordingSessionStopResult::Outcome;
  using Step = PostRecordingIntakeFailure::Step;

  // The members are already initialised when this body runs, so `parts` is complete when the
  // commands take their copy of it.
  RecordingRunTest() {
    // The controller's own saves go to the record's context and bypass `saving`; setting
    // `saving->fails` leaves them working. A record without a context is skipped.
    h.recordSaver = [](Record& record) {
      if (store::ModelContext* context = record.modelContext()) context->save();
    };
    // The context pointer is built from an empty owner, so it points at the library's context
    // without sharing ownership. It keeps nothing alive and deletes nothing; the library has to
    // outlive the commands.
    commands = RecordingSessionCommands::make({
        .run = *parts,
        .context = std::shared_ptr<store::ModelContext>(std::shared_ptr<void>(), &library.context()),
        .recordObservation = NewRecordObservation::none(),
        .clock = std::make_shared<SystemWallClock>(),
    });
  }
  // Queued work is run out first, while the fixture's members still exist; they are destroyed only
  // after this body returns.
  ~RecordingRunTest() override {
    loop.runUntilIdle();
    h.shutDown();
  }

  // The run of `record` with `token`, as its start leaves it; `ends` counts
  // the ends it tells its observer.
  std::shared_ptr<RecordingRun> run(const std::shared_ptr<Record>& record, const RecordingRuntimeToken& token) {
    // Each run of a test gets the same `cleanupToken`, whatever its runtime token, so
    // `registration->ended` can hold only that value if the runs pass on what they were given.
    std::shared_ptr<RecordingRun> made = RecordingRun::make(parts, record, cleanupToken, token);
    // The callback holds the run weakly, because a run that owned a callback owning the run would
    // never be freed. A notification counts only if `end()` has a value, and one repeated after
    // the end would count again, which is what the checks for exactly 1 catch.
    observations.push_back(made->observe([this, weak = std::weak_ptr<RecordingRun>(made)] {
      if (auto run = weak.lock(); run && run->end()) ++ends;
    }));
    return made;
  }
  // The session's completion of a run that ended by itself.
  void completeByItself(const Record& record, const RecordingRuntimeToken& token, Outcome outcome, double duration) {
    RecordingSessionTerminalCompletion completion{record.id(), token, {outcome, std::nullopt, std::nullopt}};
    completion.result.duration = duration;
    // Puts the completion straight into the controller, so a test needs no activated session to
    // see a run end by itself.
    ControllerAccess::recordTerminalCompletion(*h.controller, completion);
  }
  // Asks by record id, not by runtime token, so the answer covers whichever run of the record
  // started the operation.
  bool finalizes(const Record& record) const { return finalization->hasActiveOperation(record.id()); }

  // Declared first because the harness is built on it; members are destroyed in reverse order, so
  // the loop goes last.
  TestMainLoop loop;
  TemporaryRecordLibrary library;
  RecordingSessionControllerHarness h{loop};
  std::shared_ptr<RecordingFinalizationCoordinator> finalization =
      RecordingFinalizationCoordinator::make(std::make_shared<testing::FixedRecordOperationAdmission>(true));
  std::shared_ptr<testing::ScriptedPostRecordingIntake> intake =
      std::make_shared<testing::ScriptedPostRecordingIntake>();
  std::shared_ptr<CommandsTestRegistration> registration = std::make_shared<CommandsTestRegistration>();
  std::shared_ptr<CommandsTestSaving> saving = std::make_shared<CommandsTestSaving>(library.context());
  std::shared_ptr<RecordingSessionCommands> commands;
  // Must stay below the members it reads, since members are initialised in declaration order. It
  // shares the fakes by pointer, so a flag set later in a test, such as `saving->fails`, still
  // reaches the run.
  const std::shared_ptr<const RecordingRun::Parts> parts = std::make_shared<const RecordingRun::Parts>(
      RecordingRun::Parts{.session = h.controller,
                          .finalization = finalization,
                          .intake = intake,
                          .registration = registration,
                          .saving = saving,
                          .recordsDirectory = FileURL::directory(library.recordsDirectory())});
  const Uuid cleanupToken = Uuid::random();
  int ends = 0;
  std::vector<ObserverRegistration> observations;
};

// Takes one run through a foreign completion, its own completion and a late duplicate, first with
// working saves and then with failing ones. Both passes must end the run in the same way; only the
// log and the stored duration are checked differently.
TEST_F(RecordingRunTest, ACompletionIsAppliedOnceAndFinalizedAndAFailingSaveIsOnlyLogged) {
  for (bool saveFailure : {false, true}) {
    SCOPED_TRACE(saveFailure ? "failing save" : "saved");
    testing::CapturingLogSink log;
    *intake = {};
    // The fixture lives across both passes, so what the first pass collected has to be cleared
    // before the second.
    registration->ended.clear();
    ends = 0;
    std::shared_ptr<Record> record = library.makeRecord("Weekly");
    const RecordingRuntimeToken token = RecordingRuntimeToken::random();
    std::shared_ptr<RecordingRun> recording = run(record, token);
    // Another record's completion, then none at all: the run goes on.
    completeByItself(*library.makeRecord("Other"), token, RecordingSessionStopResult::Completed{}, 1);
    loop.runUntilIdle();
    // The foreign completion carried this run's own token, so the differing record id alone has to
    // keep the run going.
    EXPECT_EQ(ends, 0);
    EXPECT_FALSE(recording->end());

    std::vector<std::size_t> endedAtSaves;
    // Notes at each save how many tokens had ended by then. A first entry of 1 means
    // `endRecording` came before the first save; 0 would mean the save came first.
    saving->onSave = [&] { endedAtSaves.push_back(registration->ended.size()); };
    saving->fails = saveFailure;
    completeByItself(*record, token, RecordingSessionStopResult::AudioFinalizationFailed{"torn"}, 12.5);
    ASSERT_TRUE(loop.runUntil([&] { return recording->end().has_value(); }));
    // Lifted once the run has ended, so saves made from here on go through again.
    saving->fails = false;
    EXPECT_EQ(recording->end(), RecordingRun::End::completed);
    EXPECT_EQ(ends, 1);
    ASSERT_FALSE(endedAtSaves.empty());
    EXPECT_EQ(endedAtSaves.front(), 1u) << "ended as the completion is applied, before its save";
    ASSERT_FALSE(registration->ended.empty());
    EXPECT_EQ(registration->ended.front(), cleanupToken);
    // A later completion of the same run finds it ended.
    completeByItself(*record, token, RecordingSessionStopResult::Completed{}, 3);
    loop.runUntilIdle();
    // The late completion carries a duration of 3. Had it been applied, `ends` would be 2 or the
    // duration checked below would no longer be 12.5.
    EXPECT_EQ(ends, 1) << "the completion was taken once";
    ASSERT_TRUE(loop.runUntil([&] { return !finalizes(*record); }));
    // The callback refers to `endedAtSaves`, a local of this pass, so it is removed before that
    // vector goes, and only after the finalization is done.
    saving->onSave = nullptr;
    for (const Uuid& ended : registration->ended) EXPECT_EQ(ended, cleanupToken);
    if (saveFailure) {
      EXPECT_TRUE(log.contains("step=saveRecordingMetadata", LogLevel::error));
    } else {
      EXPECT_DOUBLE_EQ(record->duration(), 12.5);
    }
    // The not-finalized path in both cases.
    EXPECT_EQ(intake->calls, std::vector<std::string>{"fail"});
    ASSERT_EQ(intake->failures.size(), 1u);
    EXPECT_EQ(localizedDescription(intake->failures.front().second), "Mandatory recording audio was not finalized");
    EXPECT_EQ(record->postRecordingStatus(), PostRecordingStatus::failed);
  }
}

// Each row scripts an outcome, an intake failure or a termination, and states the intake calls and
// the record status that must follow. Records start as pending, so a pending result means the
// finalization left the status alone or set the same value; a failed one means it was changed.
TEST_F(RecordingRunTest, TheFinalizationHandsACompletedRecordingToTheIntakeOrMarksItFailed) {
  struct Row {
    const char* name;
    Outcome outcome;
    std::optional<Step> failure;
    bool durableIntent, terminating;
    std::vector<std::string> calls;
    PostRecordingStatus status;
  };
  const RecordingSessionStopResult::Completed done;
  const std::vector<Row> rows = {
      {"no active session", RecordingSessionStopResult::NoActiveSession{}, {}, false, false, {"fail"},
       PostRecordingStatus::failed},
      {"audio not finalized", RecordingSessionStopResult::AudioFinalizationFailed{"x"}, {}, false, false, {"fail"},
       PostRecordingStatus::failed},
      {"admitted", done, {}, false, false, {"admit"}, PostRecordingStatus::pending},
      {"the intake fails with an intent", done, Step::enqueue, true, false, {"admit"}, PostRecordingStatus::pending},
      {"the intake fails without an intent", done, Step::handOver, false, false, {"admit"},
       PostRecordingStatus::failed},
      {"terminating", done, {}, false, true, {}, PostRecordingStatus::pending},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::CapturingLogSink log;
    *intake = {};
    // Has to follow the reset above, which clears the script of the previous row.
    intake->durableIntent = row.durableIntent;
    if (row.failure) {
      intake->failure = PostRecordingIntakeFailure{*row.failure, std::make_exception_ptr(std::runtime_error("no"))};
    }
    registration->terminating = row.terminating;
    registration->ended.clear();
    // A new record for each row, because finalizations are looked up by record id.
    std::shared_ptr<Record> record = library.makeRecord("Weekly");
    // A new recording's record, with what a job's snapshot needs.
    record->setPostRecordingStatus(PostRecordingStatus::pending);
    record->setSpeakerDataFilePath(FileURL::file(TemporaryRecordLibrary::recordDirectory(*record) + "/speaker-data.json"));
    const RecordingRuntimeToken token = RecordingRuntimeToken::random();
    std::shared_ptr<RecordingRun> recording = run(record, token);
    completeByItself(*record, token, row.outcome, 4);
    // Waits for both conditions: the run can report its end while the finalization is still at
    // work, and the intake calls would then be read too early.
    ASSERT_TRUE(loop.runUntil([&] { return recording->end().has_value() && !finalizes(*record); }));
    // The last row raises this flag and no later row would lower it before the fixture is torn
    // down.
    registration->terminating = false;
    EXPECT_EQ(intake->calls, row.calls);
    EXPECT_EQ(record->postRecordingStatus(), row.status);
    ASSERT_FALSE(registration->ended.empty()) << "the cleanup token ends on every path";
    EXPECT_EQ(registration->ended.back(), cleanupToken);
    // Rows that never reach `admit`, such as the terminating one, have nothing to check here.
    if (!intake->admitted.empty()) {
      const testing::ScriptedPostRecordingIntake::Admitted& admitted = intake->admitted.front();
      EXPECT_TRUE(admitted.persistsIntent);
      EXPECT_TRUE(admitted.offersProgressiveJob);
      EXPECT_TRUE(admitted.wanted) << "the operation is current and nothing terminates";
      EXPECT_TRUE(admitted.marksAudioReady) << "the session's ready mark runs inside the intake";
    }
    // Both scripted failures, at `enqueue` and at `handOver`, are expected under the same
    // `step=enqueue` text, and a row without a scripted failure must not log it.
    EXPECT_EQ(log.contains("step=enqueue", LogLevel::error), row.failure.has_value());
  }
}

TEST_F(RecordingRunTest, AUserStopFinishesTheRunAndADeletionStopsItsFinalizationAfterTheCleanupToken) {
  std::shared_ptr<Record> record = library.makeRecord("Weekly");
  std::shared_ptr<testing::ScriptedAudioRecordingRuntime> runtime;
  std::shared_ptr<ActiveRecordingRuntime> session =
      h.makeScriptedSession(record, testing::bothSourcesState(), &runtime);
  // Set before the session is activated, so the stop later parks in the runtime's finish until
  // `releaseFinish`. That opens the window in which the deletion meets a stop under way.
  runtime->holdsFinish = true;
  h.activate(session);
  h.advanceSeconds(3);
  // The record view's readout of the same session.
  const RecordingRecordReadout& view = *commands;
  EXPECT_TRUE(view.hasActiveRuntime(record->id()));
  EXPECT_FALSE(view.hasActiveRuntime(Uuid::random()));
  EXPECT_FALSE(view.hasStoppingSession());

  // Another run of the record is not the indicator's: nothing happens.
  std::shared_ptr<RecordingRun> other = run(record, RecordingRuntimeToken::random());
  other->stop();
  EXPECT_EQ(ends, 0);
  EXPECT_FALSE(other->end());
  EXPECT_FALSE(finalizes(*record));

  // Matching the active session's runtime token is what makes this run the indicator's; `other`
  // has the same record but a random token.
  std::shared_ptr<RecordingRun> recording = run(record, session->runtimeToken);
  EXPECT_TRUE(recording->isShownByIndicator());
  EXPECT_FALSE(other->isShownByIndicator());
  recording->stop();
  // The loop has not run since `stop()`, so the end, the duration of 3 from the advanced clock and
  // the finalization are all in place by the time it returns.
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(recording->end(), RecordingRun::End::stopped);
  EXPECT_DOUBLE_EQ(record->duration(), 3);
  EXPECT_TRUE(finalizes(*record));
  EXPECT_EQ(commands->readout().indicator->phase, RecordingIndicatorSessionSnapshot::Phase::stopping);
  EXPECT_TRUE(recording->isStopping());
  EXPECT_TRUE(view.isFinalizing(record->id()));
  // Already stopping: a second run object of the same session finds nothing to do.
  std::shared_ptr<RecordingRun> again = run(record, session->runtimeToken);
  again->stop();
  // A run ends only by its own doing: although its session is stopping, this object reports no end
  // and its observer counts nothing.
  EXPECT_FALSE(again->end());
  EXPECT_EQ(ends, 1);

  ASSERT_TRUE(loop.runUntil([&] { return runtime->isHoldingFinish(); }));
  EXPECT_TRUE(view.hasStoppingSession());
  // The deletion lets go of the record while its stop is under way: it
  // joins the stop and ends once the finalization has let go too.
  bool prepared = false;
  (void)spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    // Suspends here while the stop is held. The lambda refers to locals of the test, so the test
    // must not return before `prepared` is set.
    co_await commands->letGoOf(record->id());
    prepared = true;
  });
  loop.runUntilIdle();
  // The loop is idle, so the task has had its turn; it is waiting for the finish and not merely
  // unscheduled.
  EXPECT_FALSE(prepared) << "the finish still runs";
  EXPECT_TRUE(finalization->deletionTombstones().contains(record->id()));
  runtime->releaseFinish();
  ASSERT_TRUE(loop.runUntil([&] { return prepared && !finalizes(*record); }));
  loop.runUntilIdle();
  // Three run objects share this token, yet it ends exactly once.
  EXPECT_EQ(registration->ended, std::vector<Uuid>{cleanupToken});
  EXPECT_TRUE(intake->calls.empty()) << "nothing handed over for a record being deleted";
  EXPECT_FALSE(view.hasStoppingSession());
  EXPECT_FALSE(view.hasActiveRuntime(record->id()));
  // The tombstone outlives `letGoOf` and is lifted only by this call.
  commands->deletionEnded(record->id());
  EXPECT_FALSE(finalization->deletionTombstones().contains(record->id()));
}

// Here nobody calls `stop()` first: `letGoOf` has to find the session by record id and stop it
// itself. The runtime does not hold its finish, so the stop can run through.
TEST_F(RecordingRunTest, LettingGoOfARecordStopsItsSessionAndHandsNothingOver) {
  std::shared_ptr<Record> record = library.makeRecord("Weekly");
  std::shared_ptr<testing::ScriptedAudioRecordingRuntime> runtime;
  std::shared_ptr<ActiveRecordingRuntime> session =
      h.makeScriptedSession(record, testing::bothSourcesState(), &runtime);
  h.activate(session);
  h.advanceSeconds(2);
  std::shared_ptr<RecordingRun> recording = run(record, session->runtimeToken);
  const RecordingRecordReadout& view = *commands;
  ASSERT_TRUE(view.hasActiveRuntime(record->id()));

  bool released = false;
  (void)spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    co_await commands->letGoOf(record->id());
    released = true;
  });
  ASSERT_TRUE(loop.runUntil([&] { return released; }));
  loop.runUntilIdle();
  EXPECT_FALSE(view.hasActiveRuntime(record->id()));
  EXPECT_FALSE(view.hasStoppingSession());
  EXPECT_FALSE(finalizes(*record));
  EXPECT_TRUE(intake->calls.empty()) << "nothing handed over for a record being deleted";
  EXPECT_TRUE(finalization->deletionTombstones().contains(record->id()));

  // A record with no session: nothing to stop, the tombstone is set all the same.
  std::shared_ptr<Record> idle = library.makeRecord("Idle");
  // Lowered again, or the wait below would return at once on the first deletion's result.
  released = false;
  (void)spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    co_await commands->letGoOf(idle->id());
    released = true;
  });
  ASSERT_TRUE(loop.runUntil([&] { return released; }));
  EXPECT_TRUE(finalization->deletionTombstones().contains(idle->id()));
  commands->deletionEnded(record->id());
  commands->deletionEnded(idle->id());
  // Each call lifts the tombstone of its own record; two deletions therefore need two calls before
  // the set is empty.
  EXPECT_TRUE(finalization->deletionTombstones().empty());
}

}  // namespace
}  // namespace korvello
