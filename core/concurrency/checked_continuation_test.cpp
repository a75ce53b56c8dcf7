/*
 * Checks that resuming a continuation hands the waiter back to its executor, whoever resumes it
 * and from wherever, and that only the first resume counts. Main-actor tests park the continuation
 * and run the loop by hand, so they can look at the state between resume and continuation. The
 * actor test resumes from the test thread, and the last test depends on whether assert is compiled
 * in.
 */
#include "core/concurrency/checked_continuation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "core/concurrency/actor.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/mutex.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"

namespace korvello {
namespace {

using testing::blockingWait;

TEST(CheckedContinuationTest, ResumeSchedulesTheWaiterAndNeverRunsItInline) {
  TestMainLoop loop;
  std::optional<CheckedContinuation<std::string>> parked;
  std::optional<std::string> received;
  auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    std::string value = co_await withCheckedContinuation<std::string>(
        [&](CheckedContinuation<std::string> c) { parked.emplace(c); });
    received = value;
  });
  loop.runUntilIdle();
  ASSERT_TRUE(parked.has_value());

  // Resumed on the waiter's own thread while holding a lock the waiter would
  // take: inline resumption would deadlock or run early.
  std::mutex mutex;
  {
    std::lock_guard lock(mutex);
    parked->resume("hello");
    EXPECT_FALSE(received.has_value());
  }
  loop.runUntilIdle();
  EXPECT_EQ(received, "hello");
}

TEST(CheckedContinuationTest, ResumedSynchronouslyInsideTheCallbackStillSchedules) {
  TestMainLoop loop;
  std::atomic<int> step{0};
  auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    co_await withCheckedContinuation<void>([&](CheckedContinuation<void> c) {
      c.resume();
      step = 1;  // runs before the waiter resumes
    });
    // Gives 2 only if the callback finished first. Had the waiter run inside c.resume(), it would
    // have read 0 here and stored -1, and the callback would then have overwritten that with 1.
    step = step == 1 ? 2 : -1;
  });
  loop.runUntilIdle();
  EXPECT_EQ(step.load(), 2);
}

TEST(CheckedContinuationTest, ResumedFromAnotherThreadOnTheWaitersExecutor) {
  struct Waiter : Actor {
    Task<int> wait() {
      co_await hopTo(executor());
      int value = co_await withCheckedThrowingContinuation<int>([this](CheckedContinuation<int> c) {
        parked.withLock([&](std::optional<CheckedContinuation<int>>& p) { p.emplace(c); });
      });
      // Turns a resumption off the actor's executor into -1, which fails the comparison with 7.
      if (!isIsolated()) co_return -1;
      co_return value;
    }
    // Locked because the actor's executor stores the continuation while the test thread polls for
    // it.
    Mutex<std::optional<CheckedContinuation<int>>> parked;
  } waiter;

  auto resumeFromThisThread = [&](auto resume) {
    std::optional<CheckedContinuation<int>> continuation;
    while (!continuation) {
      // Takes the continuation and leaves nullopt behind, so the second wait cannot be handed the
      // first one's already resumed continuation.
      continuation = waiter.parked.withLock([](auto& p) { return std::exchange(p, std::nullopt); });
      std::this_thread::yield();
    }
    resume(*continuation);
  };
  auto value = spawnDetached(TaskPriority::medium, [&] { return waiter.wait(); });
  resumeFromThisThread([](auto& c) { c.resume(7); });
  EXPECT_EQ(blockingWait([value] { return value.value(); }), 7);

  auto failure = spawnDetached(TaskPriority::medium, [&] { return waiter.wait(); });
  resumeFromThisThread([](auto& c) { c.resumeThrowing(std::make_exception_ptr(std::runtime_error("boom"))); });
  EXPECT_THROW(blockingWait([failure] { return failure.value(); }), std::runtime_error);
}

#ifndef NDEBUG
TEST(CheckedContinuationDeathTest, SecondResumeAbortsInDebugBuilds) {
  // This style runs the death test in a freshly executed process instead of continuing from a bare
  // fork, which matters once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        TestMainLoop loop;
        auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
          co_await withCheckedContinuation<int>([](CheckedContinuation<int> c) {
            c.resume(1);
            // claim() finds resumed already true and its assert fails; the expected text is part
            // of that assert's message.
            c.resume(2);
          });
        });
        loop.runUntilIdle();
      },
      "resumed twice");
}
#else
TEST(CheckedContinuationTest, SecondResumeIsIgnoredInReleaseBuilds) {
  TestMainLoop loop;
  int received = 0;
  auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    received = co_await withCheckedContinuation<int>([](CheckedContinuation<int> c) {
      c.resume(1);
      // With assert compiled out, claim() returns false and resume() leaves before value.emplace,
      // so the stored 1 survives.
      c.resume(2);
    });
  });
  loop.runUntilIdle();
  EXPECT_EQ(received, 1);
}
#endif

}  // namespace
}  // namespace korvello
