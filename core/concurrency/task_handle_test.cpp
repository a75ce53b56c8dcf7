/*
 * Checks how cancellation, results and errors pass between a spawned task and the holders of its
 * handle. Cancelling ends a task early only when something it awaits reacts, as a sleep does.
 * Awaiting `value()` works before or after the task's end: the awaiter is either queued until
 * `finish` or goes on at once. `blockingWait` lets the plain test thread, which is not a task,
 * wait for that.
 */
#include "core/concurrency/task_handle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/checked_continuation.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/monotonic_clock.h"
#include "core/concurrency/sleep.h"
#include "core/concurrency/testing/blocking_wait.h"

namespace korvello {
namespace {

using namespace std::chrono_literals;
using testing::blockingWait;

TEST(TaskHandleTest, CancelledThenAwaitedRethrowsCancellationPromptly) {
  ManualClock clock;
  auto sleeper = spawnDetached(TaskPriority::utility, [&]() -> Task<int> {
    co_await sleepFor(clock, 1h);
    co_return 1;
  });
  while (clock.sleeperCount() == 0) std::this_thread::yield();
  // The sleep adds its timer after its cancellation handler, so a nonzero count means this call
  // finds the handler in place.
  sleeper.cancel();
  // No time passes: the sleep ends because of the cancellation alone.
  EXPECT_THROW(blockingWait([sleeper] { return sleeper.value(); }), CancellationError);
  EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST(TaskHandleTest, CancellationIsOnlyARequest) {
  TestMainLoop loop;
  std::optional<CheckedContinuation<void>> parked;
  auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<int> {
    co_await withCheckedContinuation<void>([&](CheckedContinuation<void> c) { parked.emplace(c); });
    co_return 5;  // ignores the flag
  });
  loop.runUntilIdle();
  // The task is parked on a continuation that does not react to the flag, so it still returns 5
  // once resumed.
  handle.cancel();
  parked->resume();

  // Several awaiters, one of them on another task, all get the value.
  std::atomic<int> sum{0};
  auto first = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    sum += co_await handle.value();
  });
  auto second = spawnDetached(TaskPriority::medium, [&]() -> Task<void> { sum += co_await handle.value(); });
  // Each awaiter adds 5, so 10 means both got the value. The loop has to turn for the main-actor
  // tasks, while `second` adds from the pool.
  ASSERT_TRUE(loop.runUntil([&] { return sum.load() == 10; }));
}

TEST(TaskHandleTest, ErrorsOfTheTaskReachEveryAwaiter) {
  auto failing = spawnDetached(TaskPriority::high, []() -> Task<void> {
    throw std::logic_error("bad state");
    // Never reached, but it makes the lambda a coroutine, so the exception travels through the
    // `co_await` of its Task.
    co_return;
  });
  EXPECT_THROW(blockingWait([failing] { return failing.value(); }), std::logic_error);
  // The task has finished by now; the stored exception is simply rethrown again.
  EXPECT_THROW(blockingWait([failing] { return failing.value(); }), std::logic_error);
}

TEST(TaskHandleTest, CancellingTheSpawnerDoesNotCancelWhatItSpawned) {
  std::optional<TaskHandle<bool>> child;
  std::atomic<bool> spawned{false};
  ManualClock clock;
  auto parent = spawnDetached(TaskPriority::medium, [&]() -> Task<void> {
    child = spawn(TaskPriority::medium, [&]() -> Task<bool> {
      co_await sleepFor(clock, 1s);
      co_return isTaskCancelled();
    });
    spawned = true;
    co_await sleepFor(clock, 1h);
  });
  while (!spawned.load() || clock.sleeperCount() < 2) std::this_thread::yield();
  parent.cancel();
  EXPECT_THROW(blockingWait([parent] { return parent.value(); }), CancellationError);
  // Reaches the child's 1s deadline; its sleep must end without throwing and its own flag must
  // still be clear.
  clock.advance(1s);
  EXPECT_FALSE(blockingWait([&] { return child->value(); }));
}

}  // namespace
}  // namespace korvello
