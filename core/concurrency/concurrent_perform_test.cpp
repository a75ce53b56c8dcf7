/*
 * Runs concurrentPerform against the shared pool and against small pools of two threads, counting
 * or summing indices to show that none is lost or repeated. The small pools create the hard cases:
 * no free thread at all, and loops started from inside pool jobs.
 */
#include "core/concurrency/concurrent_perform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <set>
#include <thread>
#include <vector>

#include "core/concurrency/executor.h"

namespace korvello {
namespace {

TEST(ConcurrentPerformTest, RunsEveryIndexOnceAndReturnsAfterTheLast) {
  // 0 returns at once and 1 calls the body directly; from 2 on, indices are claimed from the
  // shared state.
  for (std::int64_t iterations : {0, 1, 2, 7, 1000}) {
    std::vector<std::atomic<int>> calls(static_cast<std::size_t>(iterations));
    concurrentPerform(iterations, [&](std::int64_t i) { calls[static_cast<std::size_t>(i)].fetch_add(1); });
    for (std::int64_t i = 0; i < iterations; ++i) {
      EXPECT_EQ(calls[static_cast<std::size_t>(i)].load(), 1) << iterations << " iterations, index " << i;
    }
  }
}

TEST(ConcurrentPerformTest, FinishesOnTheCallerWhenEveryPoolThreadIsBusy) {
  ThreadPoolExecutor pool(2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::latch blocked(2);
  for (int i = 0; i < 2; ++i) {
    pool.enqueue(
        [&blocked, released] {
          blocked.count_down();
          released.wait();
        },
        TaskPriority::high);
  }
  // Both pool threads must be held before the loop starts, or a free one could claim an index and
  // touch the unlocked set.
  blocked.wait();
  std::set<std::thread::id> threads;
  std::int64_t sum = 0;
  concurrentPerform(
      50,
      [&](std::int64_t i) {
        threads.insert(std::this_thread::get_id());  // only the caller runs: no lock needed
        sum += i;
      },
      pool);
  EXPECT_EQ(sum, 49 * 50 / 2);
  EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
  release.set_value();
}

TEST(ConcurrentPerformTest, NestedInsidePoolJobsDoesNotDeadlock) {
  ThreadPoolExecutor pool(2);
  std::atomic<std::int64_t> total{0};
  concurrentPerform(
      4,
      [&](std::int64_t) {
        concurrentPerform(
            8, [&](std::int64_t j) { total.fetch_add(j); }, pool);
      },
      pool);
  // Each inner loop adds 0 + 1 + ... + 7 = 28, and the outer loop runs it four times, giving 112.
  EXPECT_EQ(total.load(), 4 * 28);
}

}  // namespace
}  // namespace korvello
