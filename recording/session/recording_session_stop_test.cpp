// Stopping a recording over the controller's slots, with a runtime whose
// finish the test holds, and the small completion and clean-up operations
// the stop, start and audio-preparation paths share.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "core/concurrency/task_handle.h"
#include "core/file_system.h"
#include "core/scratch_files.h"
#include "records/testing/main_actor_run.h"
#include "records/testing/temporary_record_library.h"
#include "records/testing/test_record.h"
#include "recording/session/internal/audio_preparation_retry_operation.h"
#include "recording/session/internal/recording_session_lifecycle_operation.h"
#include "recording/session/testing/recording_session_controller_harness.h"
#include "recording/session/testing/recording_session_controller_test_access.h"

namespace korvello {
namespace {

using ControllerAccess = RecordingSessionControllerTestAccess;

using testing::bothSourcesState;
using testing::makeTestRecord;
using testing::RecordingSessionControllerHarness;
using testing::ScriptedAudioRecordingRuntime;
using Outcome = RecordingSessionStopResult;

// True only when both optionals are empty too, so a NoActiveSession outcome that still carries an
// audio result or a duration does not pass.
bool isNoSession(const RecordingSessionStopResult& result) {
  return std::holds_alternative<RecordingSessionStopResult::NoActiveSession>(result.outcome) &&
         !result.audioRecordingResult && !result.duration;
}

// Drives the controller through stop tasks on the test's own loop. The tasks advance when a test
// runs that loop, so it can pause at a chosen point, such as a held finish, and inspect the
// controller's slots before letting the stop go on.
class RecordingSessionStopTest : public ::testing::Test {
protected:
  // Puts a session of recordID in the active slot with its finish held. A stop then hangs in the
  // runtime until releaseFinish(); a test that wants the finish to run through sets holdsFinish
  // back to false before its stop gets there.
  void startRecording() {
    session = h.makeScriptedSession(makeTestRecord(recordID, "Weekly"), bothSourcesState(), &runtime);
    runtime->holdsFinish = true;
    h.activate(session);
  }

  // Starts a stop as its own task; the result lands in `slot`.
  void beginStop(Uuid id, std::optional<RecordingSessionStopResult>& slot, bool requestCancellation = false) {
    (void)spawn(TaskPriority::medium, MainActor::executor(), [this, id, &slot, requestCancellation]() -> Task<void> {
      // The slot is filled only once stop() returns, so an empty optional means that the stop is
      // still waiting. It is captured by reference and must outlive the task.
      slot = co_await h.controller->stop(id, requestCancellation);
    });
  }

  // Counts the "finish" entries in the runtime's call log. startRecording() must have run first,
  // since runtime is null until then.
  std::size_t finishCalls() const { return std::count(runtime->calls.begin(), runtime->calls.end(), "finish"); }

  // Declared before the harness, which keeps a reference to the loop and runs it while shutting
  // down; members are destroyed in reverse order, so the loop outlives it.
  TestMainLoop loop;
  RecordingSessionControllerHarness h{loop};
  const Uuid recordID = Uuid::random();
  std::shared_ptr<ActiveRecordingRuntime> session;
  std::shared_ptr<ScriptedAudioRecordingRuntime> runtime;
};

TEST_F(RecordingSessionStopTest, TwoStopsOfOneRecordShareOneFinishAndOneResult) {
  startRecording();
  std::optional<RecordingSessionStopResult> first, second, other;
  beginStop(recordID, first);
  // The first stop has to be inside the finish before the next one starts, so that the second
  // meets a stop already under way.
  ASSERT_TRUE(loop.runUntil([&] { return runtime->isHoldingFinish(); }));
  // This stop also requests cancellation, which must neither cut the running finish short nor
  // start another.
  beginStop(recordID, second, true);
  const Uuid otherRecord = Uuid::random();
  beginStop(otherRecord, other);
  ASSERT_TRUE(loop.runUntil([&] { return other.has_value(); }));
  EXPECT_TRUE(isNoSession(*other)) << "a stop of another record answers at once";
  // The loop has run far enough to answer the other record, yet this stop is still empty: it waits
  // for the held finish.
  EXPECT_FALSE(second);
  EXPECT_TRUE(h.controller->isStopping(recordID, session->runtimeToken));

  runtime->releaseFinish();
  ASSERT_TRUE(loop.runUntil([&] { return first && second; }));
  // One finish served both stops, and the comparisons below show that both callers got the same
  // outcome and duration.
  EXPECT_EQ(finishCalls(), 1u);
  EXPECT_EQ(first->outcome, second->outcome);
  EXPECT_EQ(first->duration, second->duration);
  EXPECT_TRUE(h.controller->stoppingSession() == nullptr);
}

// The clock moves 4 seconds before the stop and 7 more while the finish is held. The result must
// say 4.0, not 11.0, so the duration is fixed when the stop begins rather than when the runtime is
// done.
TEST_F(RecordingSessionStopTest, TheDurationStaysFrozenWhileASlowFinishRuns) {
  startRecording();
  h.advanceSeconds(4);
  std::optional<RecordingSessionStopResult> result;
  beginStop(recordID, result);
  ASSERT_TRUE(loop.runUntil([&] { return runtime->isHoldingFinish(); }));
  h.advanceSeconds(7);
  runtime->releaseFinish();
  ASSERT_TRUE(loop.runUntil([&] { return result.has_value(); }));
  EXPECT_EQ(result->duration, 4.0);
  EXPECT_FALSE(h.controller->durationSample()) << "the session's sample goes with it";
}

// A start in progress is simulated by placing a lifecycle operation in the starting slot, without
// any runtime. Both rounds make the stop wait for that operation; they differ in whether the stop
// also cancels it. A stop already accepted before capture leaves the start to end by itself, so
// isCancelled() stays false and the handler count stays 0 instead of reaching 1.
TEST_F(RecordingSessionStopTest, AStopDuringAStartCancelsItUnlessAStopBeforeCaptureWasAccepted) {
  for (bool acceptedBeforeCapture : {false, true}) {
    SCOPED_TRACE(acceptedBeforeCapture ? "accepted before capture" : "plain stop");
    const RecordingRuntimeToken token = RecordingRuntimeToken::random();
    int handlerCalls = 0;
    auto starting = std::make_shared<RecordingSessionLifecycleOperation>(recordID, token, [&] { ++handlerCalls; });
    starting->enableCancellation();
    ControllerAccess::placeStartingSession(*h.controller, starting);
    if (acceptedBeforeCapture) {
      // The accepted stop carries the same record and token as the starting operation, so it
      // refers to this very start.
      ControllerAccess::setAcceptedStop(*h.controller, RecordingSessionController::AcceptedStop{
          recordID, token, RecordingSessionController::AcceptedStop::Branch::beforeCapture});
    }
    std::optional<RecordingSessionStopResult> result;
    beginStop(recordID, result);
    // Nothing completes the start yet, so the loop goes idle with the stop still suspended.
    loop.runUntilIdle();
    EXPECT_FALSE(result) << "the stop waits for the start";
    EXPECT_EQ(starting->isCancelled(), !acceptedBeforeCapture);
    EXPECT_EQ(handlerCalls, acceptedBeforeCapture ? 0 : 1);

    // The start ends without a recording.
    ControllerAccess::placeStartingSession(*h.controller, nullptr);
    // The starting slot and the accepted stop are both cleared before complete() wakes the waiting
    // stop, so that it finds no trace of the start when it looks again.
    ControllerAccess::setAcceptedStop(*h.controller, std::nullopt);
    starting->complete(std::nullopt);
    ASSERT_TRUE(loop.runUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(isNoSession(*result));
  }
}

// The newer sample has the same record ID and differs in its token, so clearing the sample by
// record alone would wrongly remove it. Compare the frozen-duration test, where the session's own
// sample does disappear.
TEST_F(RecordingSessionStopTest, TheDurationSampleOfAnotherRunStaysInPlace) {
  startRecording();
  std::optional<RecordingSessionStopResult> result;
  beginStop(recordID, result);
  ASSERT_TRUE(loop.runUntil([&] { return runtime->isHoldingFinish(); }));
  const RecordingSessionDurationSample newer{recordID, RecordingRuntimeToken::random(), 2.0};
  // Replaced while the finish is held, so the newer sample is already in place when the stop
  // cleans up.
  ControllerAccess::setDurationSample(*h.controller, newer);
  runtime->releaseFinish();
  ASSERT_TRUE(loop.runUntil([&] { return result.has_value(); }));
  EXPECT_EQ(h.controller->durationSample(), newer);
}

// The stop arrives while only a starting operation exists, and a session becomes active before
// that operation completes. The operation and the session have separately drawn tokens, so the
// waiting stop has to find the session by its record.
TEST_F(RecordingSessionStopTest, AStartThatBecameARecordingIsStoppedAfterItEnds) {
  auto starting = std::make_shared<RecordingSessionLifecycleOperation>(recordID, RecordingRuntimeToken::random());
  ControllerAccess::placeStartingSession(*h.controller, starting);
  std::optional<RecordingSessionStopResult> result;
  beginStop(recordID, result);
  loop.runUntilIdle();
  startRecording();
  // Must be set before complete() lets the stop continue; otherwise the stop would hang in the
  // finish and the wait below would fail.
  runtime->holdsFinish = false;
  ControllerAccess::placeStartingSession(*h.controller, nullptr);
  // Completing with nullopt hands the waiter no result, so the stop goes on to look for a session.
  // With none it answers that there is no session, as in the cancellation test; here it finds the
  // active one and finishes it.
  starting->complete(std::nullopt);
  ASSERT_TRUE(loop.runUntil([&] { return result.has_value(); }));
  EXPECT_EQ(finishCalls(), 1u);
  EXPECT_FALSE(isNoSession(*result));
  EXPECT_EQ(ControllerAccess::activeSession(*h.controller), nullptr);
}

// With the slots empty, the answer depends on whether a terminal completion is stored for the
// record: first there is none, then a failed finalization with a duration of 12.0 comes back
// unchanged.
TEST_F(RecordingSessionStopTest, WithoutASessionTheStoredTerminalCompletionOrTheNoSessionResult) {
  std::optional<RecordingSessionStopResult> result;
  beginStop(recordID, result);
  ASSERT_TRUE(loop.runUntil([&] { return result.has_value(); }));
  EXPECT_TRUE(isNoSession(*result));

  const RecordingSessionStopResult failed{Outcome::AudioFinalizationFailed{"device died"}, std::nullopt, 12.0};
  // The token is random and the stop passes only a record ID, so the completion is found by
  // record.
  ControllerAccess::recordTerminalCompletion(*h.controller, {recordID, RecordingRuntimeToken::random(), failed});
  // Without the reset, the first answer would satisfy the next wait before the second stop had
  // run.
  result.reset();
  beginStop(recordID, result);
  ASSERT_TRUE(loop.runUntil([&] { return result.has_value(); }));
  EXPECT_EQ(result->outcome, failed.outcome);
  EXPECT_EQ(result->duration, 12.0);
  EXPECT_TRUE(h.controller->terminalCompletion(recordID)) << "the completion stays until the window takes it";
}

// Here the finish runs through and the runtime's apply is held instead, which separates waiting
// for the finish from waiting for the input change.
TEST_F(RecordingSessionStopTest, AStopArrivingDuringAnInputChangeReturnsOnlyAfterIt) {
  startRecording();
  runtime->holdsFinish = false;
  runtime->holdsApply = true;
  (void)spawn(TaskPriority::medium, MainActor::executor(), [this]() -> Task<void> {
    // Whether the pause succeeds once a stop overlaps it is not checked here, so an exception from
    // it is swallowed inside its own task.
    try {
      co_await ControllerAccess::applyInputControl(*h.controller, RecordingInputControl::pause(), recordID);
    } catch (...) {
    }
  });
  // The change must be inside the runtime before the stop starts, or the two would not overlap.
  ASSERT_TRUE(loop.runUntil([&] { return runtime->isHolding(); }));
  std::optional<RecordingSessionStopResult> result;
  beginStop(recordID, result);
  loop.runUntilIdle();
  EXPECT_FALSE(result);
  // The finish has already been called although the stop has not returned, so what it still waits
  // for is the held change.
  EXPECT_EQ(finishCalls(), 1u);
  runtime->release();
  ASSERT_TRUE(loop.runUntil([&] { return result.has_value(); }));
  EXPECT_FALSE(session->isTransitioning);
}

// ---- Completion and clean-up operations ----------------------------------------------------

TEST(AudioPreparationRetryOperationTest, TheFirstCompletionWinsAndLateWaitersGetItAtOnce) {
  TestMainLoop loop;
  AudioPreparationRetryOperation operation;
  std::vector<RecordingSessionStopResult> received;
  for (int i = 0; i < 2; ++i) {
    (void)spawn(TaskPriority::medium, MainActor::executor(),
                [&]() -> Task<void> { received.push_back(co_await operation.waitForResult()); });
  }
  // Lets both tasks reach waitForResult() before the first finish(), so they are woken by it
  // rather than finding the result ready.
  loop.runUntilIdle();
  const RecordingSessionStopResult first{Outcome::Completed{}, std::nullopt, 5.0};
  operation.finish(first);
  // A second finish must be ignored; if it replaced the result, the waiters would see a different
  // outcome and no duration.
  operation.finish(RecordingSessionStopResult::noActiveSession());
  ASSERT_TRUE(loop.runUntil([&] { return received.size() == 2; }));
  std::optional<RecordingSessionStopResult> late;
  ASSERT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> { late = co_await operation.waitForResult(); }));
  for (const auto& result : {received[0], received[1], *late}) {
    EXPECT_EQ(result.outcome, first.outcome);
    EXPECT_EQ(result.duration, 5.0);
  }
}

// Both operations belong to one record and differ in token. Finishing the one that is not in the
// slot completes it for its own waiters but must not empty the slot, or the other stop would be
// lost from view while still running.
TEST_F(RecordingSessionStopTest, FinishingAStopOperationLeavesAnotherOperationInTheSlot) {
  auto mine = std::make_shared<RecordingSessionLifecycleOperation>(recordID, RecordingRuntimeToken::random());
  auto other = std::make_shared<RecordingSessionLifecycleOperation>(recordID, RecordingRuntimeToken::random());
  ControllerAccess::placeStoppingSession(*h.controller, other);
  ControllerAccess::finishStopOperation(*h.controller, mine, RecordingSessionStopResult::completed());
  EXPECT_EQ(h.controller->stoppingSession(), other);
  EXPECT_TRUE(mine->isCompleted());
  ControllerAccess::finishStopOperation(*h.controller, other, RecordingSessionStopResult::completed());
  EXPECT_EQ(h.controller->stoppingSession(), nullptr);
}

// A staging file goes only if its name starts with the session's record ID in lower case and it
// lies in the staging root or its recovery folder. Each case writes one file, makes a session
// pointing at it and checks whether the file survives.
TEST(RecordingSessionCleanUpTest, StagingAudioIsRemovedOnlyByPrefixAndPlace) {
  TestMainLoop loop;
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("staging-removal");
  const std::string root = joinPath(scratch.path(), ".recording-staging");
  const std::string recovery = joinPath(root, ".recovery");
  const std::string elsewhere = joinPath(scratch.path(), "elsewhere");
  createDirectories(recovery, 0700);
  createDirectories(elsewhere, 0700);
  RecordingSessionDependencies dependencies;
  dependencies.recordingStagingRoot = FileURL::directory(root + "/");
  RecordingSessionControllerHarness h(loop, dependencies);
  const Uuid recordID = Uuid::random();
  const std::string mine = recordID.lowercaseString() + "-" + Uuid::random().lowercaseString() + ".m4a";
  const std::string theirs = Uuid::random().lowercaseString() + "-" + Uuid::random().lowercaseString() + ".m4a";
  struct Case {
    std::string path;
    bool removed;
  };
  // The "./" case shows that the folder is compared after the path is normalized. The kept ones
  // fail on one point each: another record's prefix, a folder outside the root, and a prefix
  // spelled by uuidString() instead of lowercaseString().
  const std::vector<Case> cases = {
      {joinPath(root, mine), true},
      {joinPath(recovery, mine), true},
      {joinPath(recovery, "./" + mine), true},
      {joinPath(root, theirs), false},
      {joinPath(elsewhere, mine), false},
      {joinPath(root, recordID.uuidString() + "-x.m4a"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    testing::TemporaryRecordLibrary::writeFile(c.path, "audio");
    auto session = h.makeSession(makeTestRecord(recordID, "Weekly"), std::make_shared<ScriptedAudioRecordingRuntime>(),
                                 bothSourcesState(), AudioRecordingEngineID::directCaptureStreamingAAC,
                                 FileURL::file(c.path));
    ControllerAccess::removeStagingAudio(*h.controller, *session);
    EXPECT_EQ(!pathExists(c.path), c.removed);
    // Clears away the files that were meant to survive, so no case leaves anything for the next.
    removeItemQuietly(c.path);
  }
}

// The order of choice is the runtime's file if it exists, then the record's own audio path, then
// nothing.
TEST(RecordingSessionCleanUpTest, DiagnosticAudioURLPrefersTheRuntimesExistingFile) {
  TestMainLoop loop;
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("diagnostic-audio");
  RecordingSessionControllerHarness h(loop);
  const std::string written = joinPath(scratch.path(), "written.m4a");
  const std::string missing = joinPath(scratch.path(), "missing.m4a");
  testing::TemporaryRecordLibrary::writeFile(written, "audio");
  auto record = makeTestRecord(Uuid::random(), "Weekly");
  auto session = h.makeSession(record, std::make_shared<ScriptedAudioRecordingRuntime>(), bothSourcesState());
  EXPECT_EQ(ControllerAccess::diagnosticAudioURL(*h.controller, FileURL::file(written), *session),
            FileURL::file(written));
  EXPECT_EQ(ControllerAccess::diagnosticAudioURL(*h.controller, FileURL::file(missing), *session), std::nullopt);
  // The session shares this record, so the new path reaches it. It comes back normalized, with
  // "a/.." dropped, and the test creates no file there, so its existence is not required.
  record->setAudioFilePath(FileURL::file("/library/a/../meeting.m4a"));
  EXPECT_EQ(ControllerAccess::diagnosticAudioURL(*h.controller, FileURL::file(missing), *session),
            FileURL::file("/library/meeting.m4a"));
}

// Marking changes seven fields and then saves. If the save throws, the exception must reach the
// caller and all seven must hold their old values, so that the record in memory does not claim a
// state that was not stored.
TEST(RecordingSessionCleanUpTest, MarkingANotCapturedRecordRestoresEveryFieldWhenTheSaveFails) {
  TestMainLoop loop;
  RecordingSessionControllerHarness h(loop);
  auto record = makeTestRecord(Uuid::random(), "Weekly", 42);
  const Uuid job = Uuid::random();
  record->setAudioPreparationStatusRawValue("failed");
  record->setAudioPreparationHandoffStateRawValue("published");
  record->setAudioPreparationArtifactPath(FileURL::file("/segments/x"));
  record->setAudioPreparationErrorMessage("broken");
  record->setPostRecordingStatusRawValue("pending");
  record->setPostRecordingJobIdentity(job);
  // Gathers the fields into one tuple so that a single comparison covers them all; a field newly
  // changed by the marking belongs here too.
  auto fields = [&] {
    return std::make_tuple(record->duration(), record->audioPreparationStatusRawValue(),
                           record->audioPreparationHandoffStateRawValue(), record->audioPreparationArtifactPath(),
                           record->audioPreparationErrorMessage(), record->postRecordingStatusRawValue(),
                           record->postRecordingJobIdentityRawValue());
  };
  const auto before = fields();

  h.recordSaver = [](Record&) { throw std::runtime_error("disk full"); };
  EXPECT_THROW(ControllerAccess::markRecordNotCaptured(*h.controller, *record), std::runtime_error);
  EXPECT_EQ(fields(), before);

  // before is const, and an optional of a const tuple could not be assigned in the saver, hence
  // the remove_const_t.
  std::optional<std::remove_const_t<decltype(before)>> saved;
  // Takes the values inside the saver, which proves that they were set before the save. If the
  // saver did not run, saved would stay empty and the comparison would fail.
  h.recordSaver = [&](Record&) { saved = fields(); };
  ControllerAccess::markRecordNotCaptured(*h.controller, *record);
  const std::remove_const_t<decltype(before)> notCaptured{0.0, "notCaptured", std::nullopt, std::nullopt, std::nullopt, "notRequired",
                                     std::nullopt};
  EXPECT_EQ(saved, notCaptured);
}

}  // namespace
}  // namespace korvello
