/*
 * Checks how a cancel reaches a task: through the flag the task polls, through a handler
 * registered around a body, and through a continuation that handler resumes. Most tests park a
 * coroutine by storing its continuation in an optional outside it, cancel or resume it from the
 * test, then let the executor continue it. On the main actor nothing moves until the loop is run,
 * which makes the order of steps fixed; the race test uses detached tasks and real threads
 * instead.
 */
#include "core/concurrency/cancellation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "core/concurrency/checked_continuation.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"

namespace korvello {
namespace {

using testing::blockingWait;

TEST(CancellationTest, FlagIsSeenByTheTaskAndTurnedIntoAnError) {
  TestMainLoop loop;
  std::optional<CheckedContinuation<void>> parked;  // main actor only
  bool before = true, after = false;
  auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<int> {
    before = isTaskCancelled();
    co_await withCheckedContinuation<void>([&](CheckedContinuation<void> c) { parked.emplace(c); });
    after = isTaskCancelled();
    checkCancellation();
    co_return 1;
  });
  loop.runUntilIdle();
  ASSERT_TRUE(parked.has_value());
  EXPECT_FALSE(handle.isCancelled());
  // Cancelling sets the flag but does not wake a plain continuation, so the task stays parked
  // until the resume below.
  handle.cancel();
  EXPECT_TRUE(handle.isCancelled());
  // Only schedules the coroutine. It continues inside runUntil further down, where it reads the
  // flag as set and checkCancellation() throws before co_return 1.
  parked->resume();

  std::atomic<int> result{0};  // 1 value, 2 CancellationError
  auto awaiter = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    try {
      co_await handle.value();
      result = 1;
    } catch (const CancellationError& error) {
      EXPECT_EQ(error.domain(), "CancellationError");
      result = 2;
    }
  });
  ASSERT_TRUE(loop.runUntil([&] { return result.load() != 0; }));
  EXPECT_EQ(result.load(), 2);
  EXPECT_FALSE(before);
  EXPECT_TRUE(after);
  // The test thread runs no task here, so currentTask() is null and the answer is false.
  EXPECT_FALSE(isTaskCancelled()) << "outside a task nothing is cancelled";
}

TEST(CancellationTest, HandlerRunsOnceOnTheCancellingThread) {
  TestMainLoop loop;
  std::optional<CheckedContinuation<void>> parked;
  std::atomic<int> runs{0};
  std::atomic<std::thread::id> ranOn;
  auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    co_await withCancellationHandler(
        [&] {
          ++runs;
          ranOn = std::this_thread::get_id();
        },
        [&]() -> Task<void> {
          co_await withCheckedContinuation<void>([&](CheckedContinuation<void> c) { parked.emplace(c); });
        });
  });
  loop.runUntilIdle();
  ASSERT_TRUE(parked.has_value());
  std::thread::id cancellingThread;
  std::thread canceller([&] {
    cancellingThread = std::this_thread::get_id();
    handle.cancel();
    handle.cancel();  // a second cancel changes nothing
  });
  // After the join both cancel() calls have returned, so the handler has finished and the plain
  // variable cancellingThread can be read without a race.
  canceller.join();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(ranOn.load(), cancellingThread);
  parked->resume();
  // Lets the body end, which destroys the registration; the count must still be 1 afterwards.
  loop.runUntilIdle();
  EXPECT_EQ(runs.load(), 1);
}

TEST(CancellationTest, HandlerRunsAtOnceWhenAlreadyCancelledAndNeverAfterTheBody) {
  TestMainLoop loop;
  std::optional<CheckedContinuation<void>> parked;
  std::vector<std::string> events;  // main actor only
  auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    co_await withCheckedContinuation<void>([&](CheckedContinuation<void> c) { parked.emplace(c); });
    // The flag is already set here, so addCancellationHandler refuses the node and the
    // registration's constructor calls the handler itself. That happens before body() is called,
    // hence "handler" comes before "body" in events.
    co_await withCancellationHandler([&] { events.push_back("handler"); },
                                     [&]() -> Task<void> {
                                       events.push_back("body");
                                       co_return;
                                     });
    // Registered and removed again after a normal end: never runs.
    co_return;
  });
  loop.runUntilIdle();
  handle.cancel();
  parked->resume();
  loop.runUntilIdle();
  EXPECT_EQ(events, (std::vector<std::string>{"handler", "body"}));

  // A body that ended before cancellation: the handler is gone.
  std::atomic<int> runs{0};
  std::optional<CheckedContinuation<void>> parkedAfter;
  auto second = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    // This body ends without suspending, and the registration goes with the frame of
    // withCancellationHandler. The task is then parked outside it, so the later cancel finds no
    // handler to run.
    co_await withCancellationHandler([&] { ++runs; }, []() -> Task<void> { co_return; });
    co_await withCheckedContinuation<void>([&](CheckedContinuation<void> c) { parkedAfter.emplace(c); });
  });
  loop.runUntilIdle();
  second.cancel();
  parkedAfter->resume();
  loop.runUntilIdle();
  EXPECT_EQ(runs.load(), 0);
}

// The usual bridge: a continuation resumed either by the operation (with a
// value) or by the cancellation handler (with CancellationError), whichever
// comes first. Raced many times in both orders and at the same time.
enum class Order { cancelFirst, resumeFirst, together };

// Holds no state: each round builds its own task, flags and continuation, and only the order of
// the two calls comes from the parameter.
class CancellationRaceTest : public ::testing::TestWithParam<Order> {};

TEST_P(CancellationRaceTest, ContinuationResumedOnceHandlerRunsAtMostOnce) {
  constexpr int kRounds = 400;
  int cancelledRounds = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Decides who may resume the continuation. Both sides exchange it to true and only the first
    // gets false back; without it the loser would resume a second time, which aborts in debug
    // builds.
    std::atomic<bool> claimed{false};
    std::atomic<int> handlerRuns{0}, handlerInside{0}, overlaps{0};
    std::optional<CheckedContinuation<int>> continuation;
    std::atomic<bool> parked{false};

    auto handle = spawnDetached(TaskPriority::medium, [&]() -> Task<int> {
      int value = co_await withCancellationHandler(
          [&] {
            // fetch_add returns the count before the increment, so anything but 0 means another
            // call of the handler is still inside.
            if (handlerInside.fetch_add(1) != 0) ++overlaps;
            ++handlerRuns;
            if (!claimed.exchange(true)) continuation->resumeThrowing(std::make_exception_ptr(CancellationError()));
            handlerInside.fetch_sub(1);
          },
          [&]() -> Task<int> {
            int received = co_await withCheckedThrowingContinuation<int>([&](CheckedContinuation<int> c) {
              continuation.emplace(c);
              // Set after emplace, so the test thread that sees true also sees the stored
              // continuation. The handler is registered by then as well, because the body runs
              // only after the registration, so the cancel below cannot miss it.
              parked = true;
            });
            co_return received;
          });
      co_return value;
    });
    while (!parked.load()) std::this_thread::yield();

    auto resumeWithValue = [&] {
      if (!claimed.exchange(true)) continuation->resume(42);
    };
    switch (GetParam()) {
      // cancel() runs the handler on this thread before it returns, so the handler wins the claim
      // and resumeWithValue() does nothing.
      case Order::cancelFirst:
        handle.cancel();
        resumeWithValue();
        break;
      // The value has the claim before cancel() starts. The handler may still run if the body has
      // not ended yet, but it finds claimed true and leaves the result at 42.
      case Order::resumeFirst:
        resumeWithValue();
        handle.cancel();
        break;
      case Order::together: {
        // A starting gate: each thread adds one and spins until both have arrived, so that cancel
        // and resume begin as close together as possible.
        std::atomic<int> ready{0};
        std::thread a([&] {
          ++ready;
          while (ready.load() < 2) {
          }
          handle.cancel();
        });
        std::thread b([&] {
          ++ready;
          while (ready.load() < 2) {
          }
          resumeWithValue();
        });
        a.join();
        b.join();
        break;
      }
    }

    bool wasCancelled = false;
    try {
      int value = blockingWait([handle] { return handle.value(); });
      EXPECT_EQ(value, 42);
    } catch (const CancellationError&) {
      wasCancelled = true;
    }
    ASSERT_LE(handlerRuns.load(), 1);
    ASSERT_EQ(overlaps.load(), 0);
    // Checked in one direction only. A CancellationError can come only from the handler, but a
    // handler that ran may have lost the claim, so handlerRuns can be 1 in a round that returned
    // 42.
    if (wasCancelled) {
      ++cancelledRounds;
      ASSERT_EQ(handlerRuns.load(), 1);
    }
    if (GetParam() == Order::cancelFirst) {
      ASSERT_TRUE(wasCancelled);
    }
    if (GetParam() == Order::resumeFirst) {
      ASSERT_FALSE(wasCancelled);
    }
  }
  RecordProperty("cancelledRounds", cancelledRounds);
}

INSTANTIATE_TEST_SUITE_P(Orders, CancellationRaceTest,
                         ::testing::Values(Order::cancelFirst, Order::resumeFirst, Order::together),
                         [](const auto& info) {
                           switch (info.param) {
                             case Order::cancelFirst: return "CancelFirst";
                             case Order::resumeFirst: return "ResumeFirst";
                             case Order::together: return "Together";
                           }
                           return "";
                         });

TEST(CancellationTest, RecognisesOnlyCancellationInACaughtException) {
  const auto caught = [](auto&& thrown) {
    try {
      // Throws a copy with the argument's own type, so a CancellationError is not sliced to Error;
      // the returned pointer keeps that copy alive after the catch block.
      throw thrown;
    } catch (...) {
      return std::current_exception();
    }
  };
  EXPECT_TRUE(isCancellation(caught(CancellationError())));
  EXPECT_FALSE(isCancellation(caught(Error("Other", 1, "other"))));
  // An int is not derived from std::exception, which covers the path where a thrown value has no
  // message to offer.
  EXPECT_FALSE(isCancellation(caught(42)));
  EXPECT_FALSE(isCancellation(nullptr));
  EXPECT_EQ(describe(caught(Error("Other", 1, "broken pipe"))), "broken pipe");
  EXPECT_EQ(describe(caught(42)), "unknown error");
  EXPECT_EQ(describe(nullptr), "unknown error");
}

}  // namespace
}  // namespace korvello
