#include "core/concurrency/serial_queue.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/concurrency/run_synchronously.h"
#include "core/concurrency/testing/event.h"

namespace korvello {
namespace {

using testing::Event;

TEST(SerialQueueTest, RunsJobsInOrderOnItsOwnNamedThread) {
  SerialQueue queue("com.korvello.direct-capture-delivery", TaskPriority::userInitiated);
  EXPECT_EQ(queue.label(), "com.korvello.direct-capture-delivery");
  EXPECT_EQ(queue.priority(), TaskPriority::userInitiated);
  EXPECT_FALSE(queue.isCurrent());

  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  bool allCurrent = true;
  Event done;
  for (int i = 0; i < 200; ++i) {
    queue.enqueue(
        [&, i] {
          std::lock_guard lock(mutex);
          order.push_back(i);
          threads.push_back(std::this_thread::get_id());
          allCurrent = allCurrent && queue.isCurrent();
          if (i == 199) done.set();
        },
        TaskPriority::medium);
  }
  ASSERT_TRUE(done.wait());
  std::lock_guard lock(mutex);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(order[i], i);
  for (const auto& id : threads) EXPECT_EQ(id, threads.front());
  EXPECT_NE(threads.front(), std::this_thread::get_id());
  EXPECT_TRUE(allCurrent);

  char name[16] = {};
  runSynchronously(queue, [&] { pthread_getname_np(pthread_self(), name, sizeof name); });
  EXPECT_STREQ(name, "direct-capture-");
}

TEST(SerialQueueTest, RunSynchronouslyWaitsReturnsRethrowsAndRunsInlineOnTheQueue) {
  SerialQueue queue("test.sync");
  std::atomic<bool> ran{false};
  queue.enqueue([&] { ran = true; }, TaskPriority::medium);
  // Serial: the earlier job has run by the time the synchronous one returns.
  EXPECT_EQ(runSynchronously(queue, [&] { return ran.load() ? 7 : 0; }), 7);
  EXPECT_THROW(runSynchronously(queue, [] { throw std::runtime_error("boom"); }), std::runtime_error);

  // Waiting for the queue from a job of the queue would deadlock: it runs inline.
  int nested = runSynchronously(queue, [&] {
    std::thread::id outer = std::this_thread::get_id();
    return runSynchronously(queue, [&] { return std::this_thread::get_id() == outer ? 1 : 0; });
  });
  EXPECT_EQ(nested, 1);

  SerialExecutor strand;
  EXPECT_TRUE(runSynchronously(strand, [&] { return strand.isCurrent(); }));
}

TEST(SerialQueueTest, SignalsCoalesceAndEveryRaiseIsFollowedByARun) {
  SerialQueue queue("test.signal");
  std::atomic<int> runs{0};
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  Event entered, release, secondRun;
  std::atomic<bool> blockFirst{true};
  std::atomic<int> seenValue{0};
  std::atomic<int> value{0};
  CoalescingSignal signal(queue, [&] {
    if (running.fetch_add(1) != 0) overlapped = true;
    if (blockFirst.exchange(false)) {
      entered.set();
      release.wait();
    }
    seenValue = value.load();
    running.fetch_sub(1);
    if (++runs == 2) secondRun.set();
  });

  signal.signal();
  ASSERT_TRUE(entered.wait());
  // While a run is in progress, many raises from several threads make one more run.
  {
    std::vector<std::jthread> raisers;
    for (int t = 0; t < 4; ++t) {
      raisers.emplace_back([&] {
        for (int i = 0; i < 1000; ++i) {
          value.fetch_add(1);
          signal.signal();
        }
      });
    }
  }
  release.set();
  ASSERT_TRUE(secondRun.wait());
  // A job runs before the signals raised ahead of it; two in a row leave none pending.
  runSynchronously(queue, [] {});
  runSynchronously(queue, [] {});
  // The run after the raises saw every increment made before them.
  EXPECT_EQ(runs.load(), 2);
  EXPECT_EQ(seenValue.load(), 4000);
  EXPECT_FALSE(overlapped.load());
}

TEST(SerialQueueTest, CancelStopsRunsAndWaitsForOneInProgress) {
  SerialQueue queue("test.cancel");
  std::atomic<int> runs{0};
  Event entered, release;
  std::atomic<bool> finished{false};
  auto signal = std::make_unique<CoalescingSignal>(queue, [&] {
    entered.set();
    release.wait();
    ++runs;
    finished = true;
  });
  signal->signal();
  ASSERT_TRUE(entered.wait());
  std::thread releaser([&] { release.set(); });
  signal->cancel();
  // Cancel returned only after the run in progress ended.
  EXPECT_TRUE(finished.load());
  releaser.join();
  signal->signal();
  runSynchronously(queue, [] {});
  EXPECT_EQ(runs.load(), 1);

  // Cancelling from inside the handler lets that run end and starts no other.
  std::atomic<int> selfRuns{0};
  std::unique_ptr<CoalescingSignal> self;
  self = std::make_unique<CoalescingSignal>(queue, [&] {
    ++selfRuns;
    self->cancel();
    self->signal();
  });
  self->signal();
  runSynchronously(queue, [] {});
  runSynchronously(queue, [] {});
  EXPECT_EQ(selfRuns.load(), 1);
}

TEST(SerialQueueTest, DestructionRunsQueuedJobsAndMayHappenOnTheQueueItself) {
  std::atomic<int> ran{0};
  {
    SerialQueue queue("test.drain");
    Event release;
    queue.enqueue([&] { release.wait(); }, TaskPriority::medium);
    for (int i = 0; i < 10; ++i) queue.enqueue([&] { ++ran; }, TaskPriority::medium);
    release.set();
  }
  EXPECT_EQ(ran.load(), 10);

  // The last owner may drop the queue from one of its own jobs.
  auto owned = std::make_shared<std::unique_ptr<SerialQueue>>(std::make_unique<SerialQueue>("test.self"));
  Event destroyed;
  (*owned)->enqueue(
      [owned, &destroyed] {
        owned->reset();
        destroyed.set();
      },
      TaskPriority::medium);
  EXPECT_TRUE(destroyed.wait());
}

}  // namespace
}  // namespace korvello
