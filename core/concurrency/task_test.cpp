/*
 * Checks how tasks pass results and errors through `co_await`, how `spawn` and the pool schedule
 * jobs, and how tasks move between the pool and the main actor. Tests that need the main actor
 * create a `TestMainLoop` and drive it from their own thread, because blocking that thread would
 * keep the main actor's jobs from running. The others use `blockingWait` or events.
 */
#include "core/concurrency/task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/concurrency/testing/event.h"

namespace korvello {
namespace {

using testing::blockingWait;
using testing::Event;

Task<int> twice(int x) { co_return 2 * x; }

Task<int> failing(std::string message) {
  // The unreachable `co_return` below makes this function a coroutine. Without it the throw would
  // leave the call itself, and there would be no Task to await.
  throw std::runtime_error(message);
  co_return 0;
}

Task<std::string> describe() {
  int value = co_await twice(21);
  std::string caught;
  try {
    co_await failing("inner failure");
  } catch (const std::runtime_error& error) {
    // Copies the text, because `what()` points into an exception that ends with this handler.
    caught = error.what();
  }
  co_return std::to_string(value) + " / " + caught;
}

TEST(TaskTest, ValuesAndExceptionsTravelThroughAwait) {
  EXPECT_EQ(blockingWait([] { return describe(); }), "42 / inner failure");
  EXPECT_THROW(blockingWait([] { return failing("outer"); }), std::runtime_error);
}

Task<int> one() { co_return 1; }

// Each await of a task that completes at once hands control back and forth
// between frames; that must not nest on the stack (debug builds included).
TEST(TaskTest, LongLoopsOfImmediateAwaitsDoNotGrowTheStack) {
  // Large enough to overflow if rounds nested: even 100 bytes of stack kept per round would add up
  // to 30 MB, more than a usual thread stack.
  constexpr int kIterations = 300000;
  int sum = blockingWait([]() -> Task<int> {
    int total = 0;
    for (int i = 0; i < kIterations; ++i) {
      int value = co_await one();
      total += value;
    }
    co_return total;
  });
  EXPECT_EQ(sum, kIterations);
}

TEST(TaskTest, SpawnRunsInAJobOfItsOwnOnTheGivenExecutor) {
  TestMainLoop loop;
  bool ran = false;
  bool onMain = false;
  auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    ran = true;
    onMain = MainActor::isCurrent();
    co_return;
  });
  EXPECT_FALSE(ran) << "spawn must not run the task inline";
  // The job runs here, on the test's own thread, which is why `ran` and `onMain` need no
  // synchronization.
  EXPECT_GE(loop.runUntilIdle(), 1u);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(onMain);
}

TEST(TaskTest, PoolRunsPendingJobsByPriority) {
  // A single worker makes the order in which jobs run the same as the order in which the pool
  // picks them.
  ThreadPoolExecutor pool(1);
  Event blocked, release;
  // Occupies the only worker until all jobs are queued. Otherwise "background", queued first,
  // could run before its rivals arrived.
  pool.enqueue([&] {
    blocked.set();
    release.wait();
  }, TaskPriority::medium);
  ASSERT_TRUE(blocked.wait());

  std::vector<std::string> order;  // touched only by the pool's one thread
  Event done;
  pool.enqueue([&] { order.push_back("background"); }, TaskPriority::background);
  pool.enqueue([&] { order.push_back("utility"); }, TaskPriority::utility);
  pool.enqueue([&] { order.push_back("high"); }, TaskPriority::high);
  pool.enqueue([&] { order.push_back("medium"); }, TaskPriority::medium);
  pool.enqueue([&] { order.push_back("userInitiated"); }, TaskPriority::userInitiated);
  // Shares the lowest priority with "background" but is queued after it, so the test also relies
  // on equal priorities running in queue order.
  pool.enqueue([&] { done.set(); }, TaskPriority::background);
  release.set();
  ASSERT_TRUE(done.wait());
  EXPECT_EQ(order, (std::vector<std::string>{"high", "userInitiated", "medium", "utility", "background"}));
}

TEST(TaskTest, MainActorIsTheThreadThatInstalledTheLoop) {
  TestMainLoop loop;
  EXPECT_TRUE(MainActor::isCurrent());
  // Starts as true so that the check below fails unless the other thread really stored false.
  std::atomic<bool> currentElsewhere{true};
  std::thread([&] { currentElsewhere = MainActor::isCurrent(); }).join();
  EXPECT_FALSE(currentElsewhere);

  // A task hops from the pool to the main actor and back.
  std::atomic<int> step{0};
  bool onMainAfterHop = false;
  auto handle = spawnDetached(TaskPriority::medium, [&]() -> Task<void> {
    step = 1;
    co_await hopTo(MainActor::executor());
    onMainAfterHop = MainActor::isCurrent();
    co_await hopTo(globalExecutor());
    // On the wrong thread -1 is stored, which the predicate below never accepts, so `runUntil`
    // reports failure instead of a match.
    step = MainActor::isCurrent() ? -1 : 2;
  });
  EXPECT_TRUE(loop.runUntil([&] { return step.load() == 2; }));
  EXPECT_TRUE(onMainAfterHop);
  EXPECT_FALSE(loop.runUntil([] { return false; }, std::chrono::milliseconds(1)));
}

}  // namespace
}  // namespace korvello
