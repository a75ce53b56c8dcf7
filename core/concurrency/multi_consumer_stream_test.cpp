/*
 * Checks how a stream shares its values among several consumers. The first two tests run the
 * consumers on the main actor and advance them only through `runUntilIdle`, which fixes who waits
 * first and lets exact results be compared. The third needs no consumer task, since it looks only
 * at what `yield` returns. The last runs on real threads, so it asserts only what holds for every
 * interleaving: order per producer, and each value delivered once.
 */
#include "core/concurrency/multi_consumer_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"

namespace korvello {
namespace {

using MultiIntStream = MultiConsumerStream<int>;

// Returns only once `next()` gives nullopt, so the stream must be finished at some point or the
// caller waits forever. The loop tests the optional and not the number, so a yielded 0 does not
// end it.
Task<std::vector<int>> drainMultiConsumer(MultiIntStream stream) {
  std::vector<int> values;
  while (std::optional<int> value = co_await stream.next()) values.push_back(*value);
  co_return values;
}

TEST(MultiConsumerStreamTest, WaitingConsumersAreServedInTurnAndAllEndAtTheFinish) {
  TestMainLoop loop;
  auto [stream, continuation] = MultiIntStream::makeStream();
  std::vector<std::pair<int, std::optional<int>>> received;  // main actor only
  std::vector<TaskHandle<void>> consumers;
  for (int c = 0; c < 3; ++c) {
    consumers.push_back(spawn(TaskPriority::medium, MainActor::executor(), [&, c, s = stream]() -> Task<void> {
      for (;;) {
        std::optional<int> value = co_await s.next();
        received.emplace_back(c, value);
        if (!value) break;
      }
    }));
    loop.runUntilIdle();  // consumer c waits now, behind the ones before it
  }
  std::thread producer([p = continuation] {
    p.yield(10);
    p.yield(11);
  });
  // Both yields have returned before the loop runs again: 10 is meant for consumer 0 and 11 for
  // consumer 1, while consumer 2 keeps waiting.
  producer.join();
  loop.runUntilIdle();
  // Each value went to one consumer, the longest waiting first.
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0], (std::pair<int, std::optional<int>>{0, 10}));
  EXPECT_EQ(received[1], (std::pair<int, std::optional<int>>{1, 11}));
  // Consumers 0 and 1 asked again after their values and now stand behind consumer 2, so 12 is due
  // to 2. The 13 comes after the finish and must reach nobody: three values and three ends make
  // the six entries.
  continuation.yield(12);
  continuation.finish();
  EXPECT_EQ(continuation.yield(13), AsyncStreamYieldResult::terminated);
  loop.runUntilIdle();
  // The third value went to the third consumer; then every consumer saw the end.
  ASSERT_EQ(received.size(), 6u);
  EXPECT_EQ(received[2], (std::pair<int, std::optional<int>>{2, 12}));
  std::vector<int> ended;
  for (std::size_t i = 3; i < received.size(); ++i) {
    EXPECT_EQ(received[i].second, std::nullopt);
    ended.push_back(received[i].first);
  }
  // The order in which the consumers see the end is left open, so the ids are sorted before
  // comparing.
  std::sort(ended.begin(), ended.end());
  EXPECT_EQ(ended, (std::vector<int>{0, 1, 2}));
}

TEST(MultiConsumerStreamTest, ACancelledConsumerStopsAloneAndTakesNothing) {
  TestMainLoop loop;
  auto [stream, continuation] = MultiIntStream::makeStream();
  // The outer optional tells whether `next()` has returned at all, the inner one what it returned.
  std::optional<std::optional<int>> cancelledGot;
  std::optional<std::optional<int>> otherGot;
  auto waiting = spawn(TaskPriority::medium, MainActor::executor(), [&, s = stream]() -> Task<void> {
    cancelledGot = co_await s.next();
  });
  auto other = spawn(TaskPriority::medium, MainActor::executor(), [&, s = stream]() -> Task<void> {
    otherGot = co_await s.next();
  });
  loop.runUntilIdle();  // both wait, the cancelled one first in line
  waiting.cancel();
  loop.runUntilIdle();
  ASSERT_TRUE(cancelledGot.has_value());
  EXPECT_EQ(*cancelledGot, std::nullopt);
  EXPECT_FALSE(otherGot.has_value());

  // Only `other` still waits, so it takes 7, and 8 stays buffered for the rest of the test.
  continuation.yield(7);
  continuation.yield(8);
  loop.runUntilIdle();
  ASSERT_TRUE(otherGot.has_value());
  EXPECT_EQ(*otherGot, 7);

  // A task cancelled before it asks gets nothing, and the buffered value stays.
  std::optional<std::optional<int>> lateGot;
  auto late = spawn(TaskPriority::medium, MainActor::executor(), [&, s = stream]() -> Task<void> {
    lateGot = co_await s.next();
  });
  late.cancel();
  loop.runUntilIdle();
  ASSERT_TRUE(lateGot.has_value());
  EXPECT_EQ(*lateGot, std::nullopt);
  continuation.finish();
  // The drain gets the buffered 8 although the stream is already finished, which also shows that
  // the late task did not take it.
  EXPECT_EQ(testing::blockingWait([s = stream] { return drainMultiConsumer(s); }), std::vector<int>{8});
}

TEST(MultiConsumerStreamTest, WithoutConsumersValuesAreDiscarded) {
  auto made = MultiIntStream::makeStream();
  MultiIntStream::Continuation continuation = made.continuation;
  EXPECT_EQ(continuation.yield(1), AsyncStreamYieldResult::enqueued);
  { MultiIntStream gone = std::move(made.stream); }
  EXPECT_EQ(continuation.yield(2), AsyncStreamYieldResult::terminated);
}

// Threads meet here: the thread sanitizer runs this file.
TEST(MultiConsumerStreamTest, EightConsumersAndFourProducersPassEveryValueOnceInOrder) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 25000;
  auto [stream, continuation] = MultiIntStream::makeStream();
  std::vector<TaskHandle<std::vector<int>>> consumers;
  for (int c = 0; c < 8; ++c) {
    consumers.push_back(spawn(TaskPriority::medium, globalExecutor(), [s = stream] { return drainMultiConsumer(s); }));
  }
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    // Each producer has its own range, so `value / kPerProducer` names the sender: producer 2
    // yields 50000 to 74999.
    producers.emplace_back([p, c = continuation] {
      for (int i = 0; i < kPerProducer; ++i) c.yield(p * kPerProducer + i);
    });
  }
  for (std::thread& producer : producers) producer.join();
  // Finishing only after the joins keeps any yield from being refused, and lets the drains return.
  continuation.finish();
  std::vector<int> all;
  for (const auto& consumer : consumers) {
    std::vector<int> got = testing::blockingWait([consumer] { return consumer.value(); });
    // What one producer yielded reaches every consumer in the order it was yielded.
    std::vector<int> last(kProducers, -1);
    // Gaps are fine, as other consumers take values too, but 25001 after 25003 would fail.
    // Starting at -1 lets 0 pass.
    for (int value : got) {
      EXPECT_GT(value, last[value / kPerProducer]);
      last[value / kPerProducer] = value;
    }
    all.insert(all.end(), got.begin(), got.end());
  }
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kProducers * kPerProducer));
  for (int i = 0; i < kProducers * kPerProducer; ++i) ASSERT_EQ(all[static_cast<std::size_t>(i)], i);
}

}  // namespace
}  // namespace korvello
