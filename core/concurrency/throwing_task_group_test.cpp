/*
 * Checks how a group ends when a child fails, when the body fails and when the task running the
 * group is cancelled. The tests first bring children to a known point, blocked in
 * `waitUntilTaskCancelled` and counted, and only then cause the failure or cancellation. Events
 * enforce that order, so the outcome does not depend on timing. Counters and flags are atomic
 * because children touch them from pool threads.
 */
#include "core/concurrency/throwing_task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/run_blocking.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/concurrency/testing/event.h"

namespace korvello {
namespace {

// Blocks (on the blocking pool) until the running task is cancelled.
Task<void> waitUntilTaskCancelled(std::atomic<int>& waiting, testing::Event& allWaiting, int expected) {
  // Shared by the cancellation handler and the body, so neither depends on the other's lifetime.
  // The event stays set, so a cancellation that comes before the wait below still ends it.
  auto cancelled = std::make_shared<testing::Event>();
  Task<void> waitingForCancellation =
      withCancellationHandler([cancelled] { cancelled->set(); }, [&, cancelled]() -> Task<void> {
        // The increment is atomic, so exactly one arrival sees the expected count: with three
        // waiters, the one that raises it from 2 to 3.
        if (++waiting == expected) allWaiting.set();
        // A plain reference is enough for the blocking callable, since the enclosing frame holds
        // the shared pointer until the await has ended.
        testing::Event& cancellation = *cancelled;
        co_await runBlocking([&cancellation] { cancellation.wait(); });
      });
  co_await std::move(waitingForCancellation);
}

// Threads meet here: the thread sanitizer runs this file.
TEST(ThrowingTaskGroupTest, TheFirstFailureCancelsItsSiblingsAndIsRethrown) {
  std::atomic<int> waiting{0};
  std::atomic<int> cancelled{0};
  std::atomic<int> wentOn{0};
  testing::Event allWaiting;
  // Failures are caught where they arrive, on the pool: no exception crosses
  // to the test's thread, whose library reference counting the thread
  // sanitizer cannot see.
  const std::string failure = testing::blockingWait([&]() -> Task<std::string> {
    Task<void> grouped = withThrowingTaskGroup([&](ThrowingTaskGroup& group) -> Task<void> {
      for (int i = 0; i < 3; ++i) {
        group.addTask([&]() -> Task<void> {
          co_await waitUntilTaskCancelled(waiting, allWaiting, 3);
          ++cancelled;
          // Throws `CancellationError` here, as the wait above ends only by cancellation. `wentOn`
          // therefore stays 0, and the group already holds "first" as its error.
          checkCancellation();  // a later failure: dropped
          ++wentOn;
        });
      }
      group.addTask([&]() -> Task<void> {
        // Holds the failure back until all three siblings are waiting, so cancellation has to wake
        // them rather than find them not yet started.
        co_await runBlocking([&] { allWaiting.wait(); });
        throw std::runtime_error("first");
      });
      co_return;
    });
    try {
      co_await std::move(grouped);
    } catch (const std::runtime_error& error) {
      co_return error.what();
    }
    co_return "no failure";
  });
  EXPECT_EQ(failure, "first");
  // The group returned only after every sibling had ended.
  EXPECT_EQ(cancelled.load(), 3);
  EXPECT_EQ(wentOn.load(), 0);
}

TEST(ThrowingTaskGroupTest, TheOwnersCancellationReachesEveryChildAndChildrenDecideTheOutcome) {
  // Runs the same cancellation twice: children that return let the group end normally, children
  // that throw make it rethrow.
  for (bool childrenThrow : {false, true}) {
    std::atomic<int> waiting{0};
    std::atomic<int> ended{0};
    std::atomic<bool> lateChildCancelled{false};
    testing::Event allWaiting;
    testing::Event cancelledOwner;
    std::atomic<bool> ownerThrew{false};
    // Spawned directly rather than through `blockingWait`, because the test needs a handle to
    // cancel.
    auto owner = spawn(TaskPriority::medium, globalExecutor(), [&]() -> Task<void> {
      Task<void> grouped = withThrowingTaskGroup([&](ThrowingTaskGroup& group) -> Task<void> {
        for (int i = 0; i < 2; ++i) {
          group.addTask([&]() -> Task<void> {
            co_await waitUntilTaskCancelled(waiting, allWaiting, 2);
            ++ended;
            if (childrenThrow) checkCancellation();
          });
        }
        // Keeps the body open until cancellation was requested, so the child added next joins a
        // group that is already cancelled.
        co_await runBlocking([&] { cancelledOwner.wait(); });
        // Added after the owner was cancelled: cancelled from the start.
        group.addTask([&]() -> Task<void> {
          lateChildCancelled = isTaskCancelled();
          co_return;
        });
      });
      try {
        co_await std::move(grouped);
      } catch (const CancellationError&) {
        ownerThrew = true;
      }
    });
    allWaiting.wait();
    owner.cancel();
    // Set only after `cancel()` has returned. In the opposite order the body could add its late
    // child to a group not yet cancelled.
    cancelledOwner.set();
    // Also keeps the locals above alive until the owner, and with it the children that refer to
    // them, has ended.
    testing::blockingWait([owner] { return owner.value(); });
    EXPECT_EQ(ownerThrew.load(), childrenThrow);
    EXPECT_EQ(ended.load(), 2);
    EXPECT_TRUE(lateChildCancelled.load());
  }
}

TEST(ThrowingTaskGroupTest, ABodyFailureCancelsTheChildrenAndWinsOverTheirs) {
  std::atomic<int> waiting{0};
  testing::Event allWaiting;
  const bool bodyFailureWon = testing::blockingWait([&]() -> Task<bool> {
    Task<void> grouped = withThrowingTaskGroup([&](ThrowingTaskGroup& group) -> Task<void> {
      group.addTask([&]() -> Task<void> {
        co_await waitUntilTaskCancelled(waiting, allWaiting, 1);
        checkCancellation();
      });
      co_await runBlocking([&] { allWaiting.wait(); });
      // The body's error is recorded before the children are cancelled, so the child's
      // `CancellationError` comes second and is dropped. The distinct type shows which one won: a
      // `CancellationError` would pass the handler below and fail the test.
      throw std::logic_error("body");
    });
    try {
      co_await std::move(grouped);
    } catch (const std::logic_error&) {
      co_return true;
    }
    co_return false;
  });
  EXPECT_TRUE(bodyFailureWon);
}

}  // namespace
}  // namespace korvello
