/*
 * Runs forEachBounded from the test thread through blockingWait or a detached task, while child
 * bodies record what happened in atomics captured by reference. The cases cover a full run within
 * the bound, a failure that reaches the awaiting code, and an awaiting task that was cancelled
 * beforehand. Each test waits for the group to end before it reads the counters.
 */
#include "core/concurrency/bounded_task_group.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/run_blocking.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"

namespace korvello {
namespace {

struct InFlight {
  std::atomic<int> now{0};
  std::atomic<int> most{0};
  void enter() {
    int value = ++now;
    int seen = most.load();
    // A failed exchange reloads seen, so the loop ends once this value is stored or another thread
    // has recorded one at least as high. With value 3 and most raised from 2 to 4 meanwhile, seen
    // becomes 4 and nothing is written.
    while (value > seen && !most.compare_exchange_weak(seen, value)) {
    }
  }
};

TEST(BoundedTaskGroup, KeepsAtMostTheBoundInFlightAndRunsEveryIndex) {
  for (std::size_t bound : {std::size_t{4}, std::size_t{0}}) {
    InFlight inFlight;
    std::vector<std::atomic<int>> runs(10);
    testing::blockingWait([&]() -> Task<void> {
      co_await forEachBounded(10, bound, [&](std::size_t i) -> Task<void> {
        inFlight.enter();
        // Blocking work keeps the child busy long enough for others to start.
        co_await runBlocking([] {
          for (int spin = 0; spin < 2000; ++spin) std::this_thread::yield();
        });
        ++runs[i];
        --inFlight.now;
      });
    });
    for (auto& count : runs) EXPECT_EQ(count.load(), 1);
    // A bound of 0 is expected to act as 1: max(0, 1) allows one body at a time, max(4, 1) allows
    // four.
    EXPECT_LE(inFlight.most.load(), static_cast<int>(std::max<std::size_t>(bound, 1))) << bound;
  }
}

TEST(BoundedTaskGroup, TheFirstFailureCancelsTheRestAndIsRethrown) {
  std::atomic<int> started{0};
  EXPECT_THROW(testing::blockingWait([&]() -> Task<void> {
                 co_await forEachBounded(50, 2, [&](std::size_t i) -> Task<void> {
                   ++started;
                   if (i == 1) throw std::runtime_error("boom");
                   co_await runBlocking([] {});
                   checkCancellation();
                 });
               }),
               std::runtime_error);
  EXPECT_LT(started.load(), 50);
}

// A cancellation that reached the awaiting task before the children started
// (or while they were being spawned) stops them all: no body runs.
TEST(BoundedTaskGroup, ACancelledAwaitingTaskStartsNoBody) {
  for (int round = 0; round < 50; ++round) {
    std::atomic<bool> go{false};
    std::atomic<int> started{0};
    auto handle = spawnDetached(TaskPriority::medium, [&]() -> Task<void> {
      while (!go.load()) co_await runBlocking([] { std::this_thread::yield(); });
      co_await forEachBounded(8, 4, [&](std::size_t) -> Task<void> {
        ++started;
        co_return;
      });
    });
    handle.cancel();
    // Set only after cancel(), so the task cannot pass its polling loop and reach forEachBounded
    // before its flag is set.
    go = true;
    EXPECT_THROW(testing::blockingWait([&]() -> Task<void> {
                   auto task = handle.value();
                   co_await std::move(task);
                 }),
                 CancellationError);
    EXPECT_EQ(started.load(), 0) << round;
  }
}

}  // namespace
}  // namespace korvello
