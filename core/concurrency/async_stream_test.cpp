/*
 * Drives the single-consumer stream through its public handles and checks which values a bounded
 * buffer keeps, where a waiting consumer resumes, how each way of ending is reported, and whether
 * concurrent producers keep their own order. Cases that yield first and read later go through the
 * buffer; cases that let the consumer wait first go through the direct hand-over. Callbacks and
 * consumer tasks capture test locals by reference, so each stream has to end, and its consumer has
 * to finish, while those locals are alive.
 */
#include "core/concurrency/async_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"

namespace korvello {
namespace {

using testing::blockingWait;

// Returns only once `next()` gives nullopt, so the caller must see to it that the stream ends. The
// stream is held by reference and must outlive the task.
Task<std::vector<int>> drain(AsyncStream<int>& stream) {
  std::vector<int> values;
  for (;;) {
    std::optional<int> value = co_await stream.next();
    if (!value) break;
    values.push_back(*value);
  }
  co_return values;
}

struct BufferingCase {
  // Used as the test name suffix, so it must be unique in the suite and valid in a GoogleTest
  // name.
  const char* name;
  AsyncStreamBuffering buffering;
  std::vector<AsyncStreamYieldResult> yieldResults;
  std::vector<int> read;
};

class AsyncStreamBufferingTest : public ::testing::TestWithParam<BufferingCase> {};

// Values yielded before the consumer reads, then finish: what is kept.
TEST_P(AsyncStreamBufferingTest, KeepsWhatThePolicySays) {
  const BufferingCase& c = GetParam();
  auto [stream, continuation] = AsyncStream<int>::makeStream(c.buffering);
  std::vector<AsyncStreamTermination> terminations;
  // Set before `finish()`, because a handler set on an ended stream is ignored. Ending also moves
  // the handler out of the state, so the handles' destructors cannot call it after `terminations`
  // is gone.
  continuation.onTermination([&](AsyncStreamTermination reason) { terminations.push_back(reason); });
  std::vector<AsyncStreamYieldResult> results;
  // No consumer waits yet, so each value is buffered. With a limit of 2, yielding 3 makes the size
  // 3, 1 is popped and the answer is `dropped`, leaving {2, 3}.
  for (int i = 1; i <= 3; ++i) results.push_back(continuation.yield(i));
  continuation.finish();
  EXPECT_EQ(results, c.yieldResults);
  EXPECT_EQ(continuation.yield(4), AsyncStreamYieldResult::terminated);
  EXPECT_EQ(blockingWait([&] { return drain(stream); }), c.read);
  EXPECT_EQ(terminations, std::vector<AsyncStreamTermination>{AsyncStreamTermination::finished});
}

using R = AsyncStreamYieldResult;
INSTANTIATE_TEST_SUITE_P(
    Policies, AsyncStreamBufferingTest,
    ::testing::Values(BufferingCase{"Unbounded", AsyncStreamBuffering::unbounded(), {R::enqueued, R::enqueued, R::enqueued},
                                    {1, 2, 3}},
                      BufferingCase{"NewestOfOne", AsyncStreamBuffering::bufferingNewest(1),
                                    {R::enqueued, R::dropped, R::dropped}, {3}},
                      BufferingCase{"NewestOfTwo", AsyncStreamBuffering::bufferingNewest(2),
                                    {R::enqueued, R::enqueued, R::dropped}, {2, 3}}),
    [](const auto& info) { return info.param.name; });

// A producer holding resources learns which value a full buffer dropped.
TEST(AsyncStreamTest, DroppedValueIsHandedBack) {
  auto [stream, continuation] = AsyncStream<int>::makeStream(AsyncStreamBuffering::bufferingNewest(2));
  std::optional<int> dropped;
  EXPECT_EQ(continuation.yield(1, dropped), AsyncStreamYieldResult::enqueued);
  EXPECT_EQ(continuation.yield(2, dropped), AsyncStreamYieldResult::enqueued);
  EXPECT_FALSE(dropped);
  EXPECT_EQ(continuation.yield(3, dropped), AsyncStreamYieldResult::dropped);
  // The oldest value comes back, not the 3 just yielded; the two `enqueued` answers left the
  // optional untouched.
  EXPECT_EQ(dropped, 1);
  continuation.finish();
  EXPECT_EQ(blockingWait([&] { return drain(stream); }), (std::vector<int>{2, 3}));
}

TEST(AsyncStreamTest, WaitingConsumerIsResumedOnItsOwnExecutor) {
  TestMainLoop loop;
  auto [stream, continuation] = AsyncStream<int>::makeStream(AsyncStreamBuffering::bufferingNewest(1));
  std::vector<int> read;  // main actor only
  bool onMain = true;
  std::atomic<bool> done{false};
  auto consumer = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    for (;;) {
      std::optional<int> value = co_await stream.next();
      // Checked after each resumption, the one that brings the end included.
      onMain = onMain && MainActor::isCurrent();
      if (!value) break;
      read.push_back(*value);
    }
    done = true;
  });
  loop.runUntilIdle();  // now waiting
  // The consumer is registered as waiter, so this yield skips the buffer and schedules the
  // resumption from a foreign thread.
  std::thread producer([c = continuation] { c.yield(10); });
  producer.join();
  loop.runUntilIdle();
  EXPECT_EQ(read, std::vector<int>{10});
  // The consumer waits again, so 11 is handed over and the waiter cleared. `finish()` then finds
  // nobody to wake, and the end is seen by the read after 11.
  continuation.yield(11);
  continuation.finish();
  ASSERT_TRUE(loop.runUntil([&] { return done.load(); }));
  EXPECT_EQ(read, (std::vector<int>{10, 11}));
  EXPECT_TRUE(onMain);
}

TEST(AsyncStreamTest, CancellingTheConsumerEndsTheStream) {
  TestMainLoop loop;
  auto [stream, continuation] = AsyncStream<int>::makeStream();
  std::atomic<int> cancelledTerminations{0};
  continuation.onTermination([&](AsyncStreamTermination reason) {
    if (reason == AsyncStreamTermination::cancelled) ++cancelledTerminations;
  });
  // The outer optional tells whether the consumer got past `next()`, the inner one what it
  // returned, so an end differs from never resuming.
  std::optional<std::optional<int>> received;
  auto consumer = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    std::optional<int> value = co_await stream.next();
    received = value;
  });
  loop.runUntilIdle();
  consumer.cancel();
  loop.runUntilIdle();
  ASSERT_TRUE(received.has_value());
  EXPECT_FALSE(received->has_value());
  EXPECT_EQ(cancelledTerminations.load(), 1);
  EXPECT_EQ(continuation.yield(1), AsyncStreamYieldResult::terminated);
}

TEST(AsyncStreamTest, DroppingEveryProducerFinishesAndDroppingTheStreamCancels) {
  std::vector<AsyncStreamTermination> terminations;
  {
    auto made = AsyncStream<int>::makeStream();
    made.continuation.onTermination([&](AsyncStreamTermination reason) { terminations.push_back(reason); });
    {
      // Moving empties `made.continuation`, so `producer` and `copy` are the only handles left and
      // the stream finishes when this block closes. Otherwise `drain` below would wait forever.
      auto producer = std::move(made.continuation);
      producer.yield(1);
      auto copy = producer;  // copies share the producer side
    }
    EXPECT_EQ(blockingWait([&] { return drain(made.stream); }), std::vector<int>{1});
  }
  std::optional<AsyncStream<int>::Continuation> keptProducer;
  {
    auto made = AsyncStream<int>::makeStream();
    made.continuation.onTermination([&](AsyncStreamTermination reason) { terminations.push_back(reason); });
    // Members are destroyed in reverse order, so without this copy the continuation would go first
    // and report `finished` before the stream could report `cancelled`.
    keptProducer = made.continuation;
  }
  EXPECT_EQ(keptProducer->yield(1), AsyncStreamYieldResult::terminated);
  EXPECT_EQ(terminations,
            (std::vector<AsyncStreamTermination>{AsyncStreamTermination::finished, AsyncStreamTermination::cancelled}));
}

TEST(AsyncStreamTest, ManyProducersKeepTheirOwnOrder) {
  constexpr int kProducers = 4, kValues = 2000;
  auto [stream, continuation] = AsyncStream<int>::makeStream();
  auto consumer = spawnDetached(TaskPriority::medium, [&]() -> Task<std::vector<int>> { return drain(stream); });
  {
    // Each `jthread` joins at the end of the block, so every yield has returned before `finish()`;
    // a later one would be discarded.
    std::vector<std::jthread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([p, c = continuation] {
        for (int i = 0; i < kValues; ++i) c.yield(p * kValues + i);
      });
    }
  }
  continuation.finish();
  std::vector<int> read = blockingWait([consumer] { return consumer.value(); });
  ASSERT_EQ(read.size(), static_cast<std::size_t>(kProducers * kValues));
  std::vector<int> last(kProducers, -1);
  for (int value : read) {
    int p = value / kValues;
    // Value 6005 belongs to producer 3 (6005 / 2000). Strictly rising values per producer rule out
    // reordering and duplicates, and with the size check also losses.
    ASSERT_GT(value, last[p]);
    last[p] = value;
  }
}

}  // namespace
}  // namespace korvello
