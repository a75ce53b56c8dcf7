/*
 * Exercises the ways a sleep can end: the deadline passes, cancellation interrupts it, or it never
 * suspends because the deadline is past or the task is already cancelled. The `ManualClock` tests
 * move time with `advance` and use `sleeperCount()` both to know when a sleeper has its timer and
 * to check that none is left over. Main-actor sleepers make progress while the test turns its
 * `TestMainLoop`; detached ones run on the shared pool, so those tests spin on a condition first.
 */
#include "core/concurrency/sleep.h"

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"

namespace korvello {
namespace {

using namespace std::chrono_literals;
using testing::blockingWait;

TEST(SleepTest, ManualClockWakesSleepersAtTheirDeadlinesInOrder) {
  TestMainLoop loop;
  ManualClock clock;
  std::vector<std::string> woke;  // main actor only
  bool allOnMain = true;
  auto sleeper = [&](std::string name, MonotonicClock::duration duration) {
    // `name` and `duration` are copied because the task starts in a later job, after this lambda
    // has returned.
    return spawn(TaskPriority::medium, MainActor::executor(), [&, name, duration]() -> Task<void> {
      co_await sleepFor(clock, duration);
      allOnMain = allOnMain && MainActor::isCurrent();
      woke.push_back(name);
    });
  };
  auto late = sleeper("late", 5s);
  auto early = sleeper("early", 2s);
  auto alsoEarly = sleeper("also early", 2s);
  loop.runUntilIdle();
  EXPECT_EQ(clock.sleeperCount(), 3u);

  // One millisecond short of the two 2s deadlines.
  clock.advance(1999ms);
  loop.runUntilIdle();
  EXPECT_TRUE(woke.empty());
  // Time jumps to 11.999s, past the 2s and 5s deadlines in a single step, so the order checked
  // below comes from the deadlines, with the equal ones in the order they were added.
  clock.advance(10s);
  loop.runUntilIdle();
  EXPECT_EQ(woke, (std::vector<std::string>{"early", "also early", "late"}));
  EXPECT_TRUE(allOnMain);
  EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST(SleepTest, CancellationEndsTheSleepPromptlyAndRemovesItsTimer) {
  TestMainLoop loop;
  ManualClock clock;
  std::string outcome;  // main actor only
  auto sleeper = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    try {
      co_await sleepFor(clock, 1h);
      outcome = "woke";
    } catch (const CancellationError&) {
      outcome = "cancelled";
    }
  });
  loop.runUntilIdle();
  // The timer exists, so the cancellation below hits a suspended sleep and not the check made
  // before suspending.
  ASSERT_EQ(clock.sleeperCount(), 1u);
  sleeper.cancel();
  loop.runUntilIdle();
  EXPECT_EQ(outcome, "cancelled");
  EXPECT_EQ(clock.sleeperCount(), 0u);

  // A deadline already past returns at once, with no timer.
  bool pastDeadlineReturned = false;
  auto immediate = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    co_await sleepUntil(clock, clock.now() - 1s);
    pastDeadlineReturned = true;
  });
  loop.runUntilIdle();
  EXPECT_TRUE(pastDeadlineReturned);
  EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST(SleepTest, AlreadyCancelledSleepThrowsWithoutATimer) {
  ManualClock clock;
  std::atomic<bool> mayGoOn{false};
  auto task = spawnDetached(TaskPriority::medium, [&]() -> Task<void> {
    while (!mayGoOn.load()) std::this_thread::yield();
    co_await sleepFor(clock, 1s);
  });
  task.cancel();
  // Released only after `cancel()`, so the sleep finds the flag already set and throws before it
  // creates a timer.
  mayGoOn = true;
  EXPECT_THROW(blockingWait([task] { return task.value(); }), CancellationError);
  EXPECT_EQ(clock.sleeperCount(), 0u);
}

// The clock firing and the cancellation race: the sleeper ends exactly once,
// either way, and leaves no timer behind.
TEST(SleepTest, CancellationRacingWithTheDeadline) {
  ManualClock clock;
  int woke = 0, cancelled = 0;
  for (int round = 0; round < 300; ++round) {
    auto task = spawnDetached(TaskPriority::medium, [&]() -> Task<void> { co_await sleepFor(clock, 1s); });
    while (clock.sleeperCount() == 0) std::this_thread::yield();
    std::atomic<bool> go{false};
    std::thread canceller([&] {
      while (!go.load()) {
      }
      task.cancel();
    });
    go = true;
    // The timer callback and the cancellation handler both try to claim the sleep's `done` flag;
    // only the winner schedules the resume. If the timer wins, the task ends normally even though
    // it is cancelled.
    clock.advance(1s);
    canceller.join();
    try {
      blockingWait([task] { return task.value(); });
      ++woke;
    } catch (const CancellationError&) {
      ++cancelled;
    }
    // A leftover timer would also let the next round's wait pass before its own sleeper is
    // registered.
    ASSERT_EQ(clock.sleeperCount(), 0u);
  }
  // Any split between the two counts is fine; the race decides it.
  EXPECT_EQ(woke + cancelled, 300);
}

template <class Clock>
class SystemClockTest : public ::testing::Test {};
using SystemClocks = ::testing::Types<SystemMonotonicClock, SystemContinuousClock>;
TYPED_TEST_SUITE(SystemClockTest, SystemClocks);

TYPED_TEST(SystemClockTest, SleepsAndCancels) {
  TypeParam clock;
  auto start = clock.now();
  blockingWait([&]() -> Task<void> { co_await sleepFor(clock, 20ms); });
  EXPECT_GE(clock.now() - start, 20ms);

  std::atomic<bool> asleep{false};
  auto longSleep = spawnDetached(TaskPriority::medium, [&]() -> Task<void> {
    // Set just before the await, so the cancellation may land before or after the sleep suspends;
    // both paths throw.
    asleep = true;
    co_await sleepFor(clock, 1h);
  });
  while (!asleep.load()) std::this_thread::yield();
  longSleep.cancel();
  EXPECT_THROW(blockingWait([longSleep] { return longSleep.value(); }, 10s), CancellationError);
}

TEST(SystemContinuousClockTest, ReadsTheBootTime) {
  auto read = [](clockid_t id) {
    timespec value{};
    ::clock_gettime(id, &value);
    // For example, 3 s and 5 ns give 3000000005 ns.
    return std::chrono::seconds(value.tv_sec) + std::chrono::nanoseconds(value.tv_nsec);
  };
  SystemContinuousClock clock;
  // Reading the same clock before and after brackets the value under test, so no tolerance is
  // needed.
  const auto before = read(CLOCK_BOOTTIME);
  const auto now = clock.now().time_since_epoch();
  const auto after = read(CLOCK_BOOTTIME);
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

}  // namespace
}  // namespace korvello
