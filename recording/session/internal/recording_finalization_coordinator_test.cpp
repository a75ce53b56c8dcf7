/*
 * Drives the coordinator on a test main loop with operations that stop at a gate, so each test can
 * look at the state while an operation is running and then let it end. The loop runs spawned tasks
 * only when a test pumps it, which makes the moments between spawn, first run and end visible.
 * Covered are the refusals to start, the wait for an operation, deletion by tombstone, tokens that
 * are out of date, and the handover of terminal completions.
 */
#include "recording/session/internal/recording_finalization_coordinator.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/checked_continuation.h"
#include "core/concurrency/main_actor.h"
#include "records/testing/fake_record_directory_ports.h"
#include "records/testing/main_actor_run.h"
#include "recording/session/internal/recording_session_controller.h"
#include "recording/session/testing/recording_session_controller_harness.h"
#include "recording/session/testing/recording_session_controller_test_access.h"

namespace korvello {
namespace {

using ControllerAccess = RecordingSessionControllerTestAccess;

using Coordinator = RecordingFinalizationCoordinator;

// An operation that holds until the test opens its gate, and notes what
// `isCurrent` said once it goes on.
struct GatedOperation {
  std::optional<Coordinator::OperationToken> token;
  // Filled once the body has reached its suspension; until then there is nothing to open.
  std::optional<CheckedContinuation<bool>> gate;
  // Stays empty until the body goes on, which tells an operation that never got past its gate from
  // one that was told false.
  std::optional<bool> currentAfterGate;
  bool ended = false;

  Coordinator::Operation body(std::shared_ptr<Coordinator> coordinator) {
    // Captures `this`, so the `GatedOperation` must outlive the task that runs the body.
    return [this, coordinator](Coordinator::OperationToken t) -> Task<void> {
      token = t;
      co_await withCheckedContinuation<bool>([this](CheckedContinuation<bool> c) { gate = c; });
      currentAfterGate = coordinator->isCurrent(t);
      ended = true;
    };
  }
  // Dereferences the gate, so the loop must have run the body up to its suspension first.
  void open() { gate->resume(true); }
};

class RecordingFinalizationCoordinatorTest : public ::testing::Test {
protected:
  TestMainLoop loop;
  // Declared before `coordinator`, whose initializer passes it on; members are initialized in
  // declaration order. Tests flip it later and expect the admission to follow.
  bool allowsNewWork = true;
  std::shared_ptr<Coordinator> coordinator =
      Coordinator::make(std::make_shared<testing::FollowingRecordOperationAdmission>(allowsNewWork));
  const Uuid record = *Uuid::parse("0E4F5A6B-1C2D-4E3F-8A9B-0C1D2E3F4A5B");
  const Uuid other = *Uuid::parse("9A8B7C6D-5E4F-4A3B-9C2D-1E0F9A8B7C6D");
};

TEST_F(RecordingFinalizationCoordinatorTest, RefusesWhileWorkIsBarredARecordIsBusyOrTombstoned) {
  GatedOperation running;
  ASSERT_TRUE(coordinator->beginOperation(record, running.body(coordinator)));
  // Lets the task run up to its gate, so token and gate are set while the entry is still active.
  loop.runUntilIdle();
  ASSERT_TRUE(running.token && running.gate);
  EXPECT_TRUE(coordinator->isCurrent(*running.token));
  EXPECT_TRUE(coordinator->isCurrent(*coordinator->activeOperationToken(record)));
  EXPECT_FALSE(coordinator->isCurrent({record, Uuid::random()})) << "same record, another operation";

  bool secondRan = false;
  auto marker = [&](Coordinator::OperationToken) -> Task<void> {
    secondRan = true;
    co_return;
  };
  EXPECT_FALSE(coordinator->beginOperation(record, marker));
  allowsNewWork = false;
  // `other` has neither an operation nor a tombstone here, so only the barred admission can cause
  // the refusal.
  EXPECT_FALSE(coordinator->beginOperation(other, marker));
  allowsNewWork = true;
  // With no operation to cancel, this leaves just the tombstone, which alone must refuse the next
  // start.
  ASSERT_EQ(testing::runOnMainActor(loop, [&]() -> Task<void> { co_await coordinator->prepareForDeletion(other); }),
            nullptr);
  EXPECT_FALSE(coordinator->beginOperation(other, marker));
  coordinator->clearDeletionTombstone(other);
  // The same call succeeds once the tombstone is cleared, and `marker` now runs for the first
  // time.
  EXPECT_TRUE(coordinator->beginOperation(other, marker));
  loop.runUntilIdle();
  EXPECT_TRUE(secondRan);
  EXPECT_FALSE(coordinator->hasActiveOperation(other)) << "a finished operation leaves its entry";

  // Waiting ends with the operation, which it does not cancel.
  bool waited = false;
  TaskHandle<void> waiter = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    co_await coordinator->waitForActiveOperation(record);
    waited = true;
  });
  // Brings the waiter to its suspension; the operation is still held at its gate, so the wait
  // cannot have ended.
  loop.runUntilIdle();
  EXPECT_FALSE(waited);
  running.open();
  ASSERT_TRUE(loop.runUntil([&] { return waited; }));
  EXPECT_EQ(running.currentAfterGate, true);
  EXPECT_FALSE(coordinator->hasActiveOperation(record));
  // Without an entry the wait returns at once instead of suspending.
  ASSERT_EQ(testing::runOnMainActor(loop, [&]() -> Task<void> { co_await coordinator->waitForActiveOperation(record); }),
            nullptr);
}

TEST_F(RecordingFinalizationCoordinatorTest, ATombstoneEndsTheOperationBeforeItsTaskNoticesAndDeletionWaitsForIt) {
  GatedOperation running;
  int activeChanges = 0, tombstoneChanges = 0;
  auto a = coordinator->observationRegistrar().observe(Coordinator::kActiveOperations, [&] { ++activeChanges; });
  auto t = coordinator->observationRegistrar().observe(Coordinator::kDeletionTombstones, [&] { ++tombstoneChanges; });
  ASSERT_TRUE(coordinator->beginOperation(record, running.body(coordinator)));
  loop.runUntilIdle();
  bool deleted = false;
  TaskHandle<void> deletion = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    co_await coordinator->prepareForDeletion(record);
    deleted = true;
  });
  // The deletion runs up to its wait: the tombstone is set and the task cancelled, but the
  // cancellation does not open the gate.
  loop.runUntilIdle();
  EXPECT_FALSE(coordinator->isCurrent(*running.token)) << "before the task has run again";
  EXPECT_FALSE(deleted) << "the deletion waits for the operation's end";
  EXPECT_TRUE(coordinator->hasActiveOperation(record));
  running.open();
  ASSERT_TRUE(loop.runUntil([&] { return deleted; }));
  // The operation sees the refusal itself when it goes on, although its entry is still there at
  // that moment.
  EXPECT_EQ(running.currentAfterGate, false);
  EXPECT_FALSE(coordinator->hasActiveOperation(record));
  EXPECT_EQ(coordinator->deletionTombstones(), std::set<Uuid>{record});
  // One change for the entry's insertion and one for its removal. The operation's task removes it,
  // so the second `finishOperation`, made by the deletion, finds nothing and adds no third change.
  EXPECT_EQ(activeChanges, 2);
  EXPECT_EQ(tombstoneChanges, 1);
}

TEST_F(RecordingFinalizationCoordinatorTest, AnOldTokenNeverRemovesANewerEntry) {
  // An operation that never started keeps its entry until a deletion ends it;
  // a later operation's entry is not touched by the earlier one's end.
  GatedOperation first, second;
  bool begun = false;
  ASSERT_EQ(testing::runOnMainActor(loop,
                                    [&]() -> Task<void> {
                                      begun = coordinator->beginOperation(record, first.body(coordinator));
                                      // Called in the same main-actor turn as the start, so the
                                      // tombstone stands before the task first runs. The task then
                                      // returns before its body, and the deletion removes the
                                      // entry.
                                      co_await coordinator->prepareForDeletion(record);
                                    }),
            nullptr);
  EXPECT_TRUE(begun);
  EXPECT_FALSE(first.token.has_value()) << "a tombstoned operation never runs";
  EXPECT_FALSE(coordinator->hasActiveOperation(record));
  coordinator->clearDeletionTombstone(record);
  ASSERT_TRUE(coordinator->beginOperation(record, second.body(coordinator)));
  loop.runUntilIdle();
  ASSERT_TRUE(second.token);
  // The earlier operation's token, as its late end would bring it.
  Coordinator::OperationToken stale{record, Uuid::random()};
  // Same record but another id: only the comparison of whole tokens keeps the second operation's
  // entry in place.
  coordinator->finishOperation(stale);
  EXPECT_EQ(coordinator->activeOperationToken(record), second.token);
  second.open();
  loop.runUntilIdle();
  EXPECT_FALSE(coordinator->hasActiveOperation(record));
}

TEST_F(RecordingFinalizationCoordinatorTest, TakesATerminalCompletionOnlyForItsRuntime) {
  testing::RecordingSessionControllerHarness harness(loop);
  const RecordingRuntimeToken earlier = RecordingRuntimeToken::random(), current = RecordingRuntimeToken::random();
  const RecordingSessionTerminalCompletion completion{record, current, RecordingSessionStopResult::completed()};
  ControllerAccess::recordTerminalCompletion(*harness.controller, completion);
  // Neither failed take may disturb the stored completion: the first asks for a record that has
  // none, the second names another runtime.
  EXPECT_FALSE(coordinator->takeTerminalCompletion(*harness.controller, other, std::nullopt));
  EXPECT_FALSE(coordinator->takeTerminalCompletion(*harness.controller, record, earlier));
  EXPECT_EQ(harness.controller->terminalCompletion(record), completion);
  EXPECT_EQ(coordinator->takeTerminalCompletion(*harness.controller, record, std::nullopt), completion);
  EXPECT_FALSE(harness.controller->terminalCompletion(record));
  // Recorded anew because the take before removed it; this time the matching runtime is named
  // instead of left out.
  ControllerAccess::recordTerminalCompletion(*harness.controller, completion);
  EXPECT_EQ(coordinator->takeTerminalCompletion(*harness.controller, record, current), completion);
}

}  // namespace
}  // namespace korvello
