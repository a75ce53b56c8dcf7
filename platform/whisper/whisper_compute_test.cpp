#include "platform/whisper/whisper_compute.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <random>
#include <vector>

namespace korvello::whisper {
namespace {

// Keeps the thread busy (not asleep) for a while.
void busyFor(std::chrono::microseconds time) {
  const auto end = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < end) {
  }
}

TEST(ThreadPool, RunsEveryIndexOnceWhetherItsThreadsSpinOrSleep) {
  ThreadPool pool(4);
  ASSERT_EQ(pool.size(), 4);
  std::vector<std::atomic<int>> hits(1000);
  std::mt19937 rng(1);
  for (int job = 0; job < 300; ++job) {
    const int64_t count = 1 + static_cast<int64_t>(rng() % hits.size());
    // The caller alone for longer than an idle worker spins: the workers
    // fall asleep and must be woken by the next job.
    if (job % 10 == 0) busyFor(std::chrono::microseconds(200));
    // One item that outlasts the caller's spin: the caller falls asleep.
    const int64_t slow = job % 7 == 0 ? count - 1 : -1;
    std::atomic<bool> badThread{false};
    pool.parallelFor(count, [&](int64_t i, int thread) {
      if (thread < 0 || thread >= pool.size()) badThread = true;
      if (i == slow) busyFor(std::chrono::microseconds(200));
      hits[static_cast<size_t>(i)].fetch_add(1);
    });
    ASSERT_FALSE(badThread);
    for (int64_t i = 0; i < count; ++i) ASSERT_EQ(hits[static_cast<size_t>(i)].exchange(0), 1) << job << " " << i;
  }
}

TEST(ThreadPool, BackToBackSmallJobsRunEachIndexOnceWithTheirOwnFunction) {
  // Jobs shorter than a worker's way to them: a worker still reading one job
  // when the next ones start must neither run an index twice nor run a
  // job's index with another job's function.
  ThreadPool pool(8);
  std::mt19937 rng(2);
  std::vector<std::atomic<int>> hits(16);
  for (int job = 0; job < 20000; ++job) {
    const int64_t count = 2 + static_cast<int64_t>(rng() % 15);
    std::atomic<bool> wrongJob{false};
    pool.parallelFor(count, [&, job](int64_t i, int) {
      if (i >= count) wrongJob = true;
      hits[static_cast<size_t>(i)].fetch_add(job % 2 == 0 ? 1 : 100);
    });
    ASSERT_FALSE(wrongJob) << job;
    for (int64_t i = 0; i < count; ++i) {
      ASSERT_EQ(hits[static_cast<size_t>(i)].exchange(0), job % 2 == 0 ? 1 : 100) << job << " " << i;
    }
  }
}

TEST(ThreadPool, StopsWhileItsWorkersAreStillTakingTheLastJob) {
  // A pool destroyed right after a job its caller finished alone: a worker
  // still on its way to that job must see the stop, or the destructor waits
  // for it forever.
  for (int i = 0; i < 300; ++i) {
    ThreadPool pool(4);
    std::atomic<int> runs{0};
    pool.parallelFor(2, [&](int64_t, int) { runs.fetch_add(1); });
    ASSERT_EQ(runs.load(), 2);
  }
}

// An item whose allocation fails, on a worker or on the caller: the call
// ends with that failure instead of ending the process or waiting forever
// for the item, and the pool serves the next call.
TEST(ThreadPool, AnItemThatThrowsFailsTheCallAndThePoolGoesOn) {
  ThreadPool pool(4);
  for (int round = 0; round < 200; ++round) {
    const int64_t failing = round % 64;
    std::atomic<int> ran{0};
    EXPECT_THROW(pool.parallelFor(64,
                                  [&](int64_t i, int) {
                                    if (i == failing) throw std::bad_alloc();
                                    ran.fetch_add(1);
                                  }),
                 std::bad_alloc)
        << round;
    EXPECT_LT(ran.load(), 64);
    std::atomic<int> after{0};
    pool.parallelFor(64, [&](int64_t, int) { after.fetch_add(1); });
    ASSERT_EQ(after.load(), 64) << round;
  }
}

TEST(ThreadPool, OneThreadRunsOnTheCaller) {
  ThreadPool pool(1);
  std::vector<int> threads;
  pool.parallelFor(5, [&](int64_t, int thread) { threads.push_back(thread); });
  EXPECT_EQ(threads, std::vector<int>(5, 0));
}

}  // namespace
}  // namespace korvello::whisper
