// The throwing stream: buffered values, then its error once, then the end;
// its consumer's end reported as cancelled; producers on four threads.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/concurrency/async_stream.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"

namespace korvello {
namespace {

using testing::blockingWait;

// Every value read, then what ended the stream, then one more read.
struct ThrowingDrain {
  std::vector<int> values;
  // Keeps this text when no exception came out of `next()`.
  std::string error = "none";
  bool endAfter = false;
};

// Values read before an error survive it, because `drained` lives outside the `try`. The stream
// must end, or this never returns.
Task<ThrowingDrain> throwingDrain(AsyncThrowingStream<int>& stream) {
  ThrowingDrain drained;
  try {
    while (auto value = co_await stream.next()) drained.values.push_back(*value);
  } catch (const std::exception& error) {
    drained.error = error.what();
  }
  // Outside the `try` on purpose: the error is cleared when first taken, so this read gives
  // nullopt, and an error thrown a second time would escape the task and not pass as the first.
  drained.endAfter = !(co_await stream.next()).has_value();
  co_return drained;
}

TEST(AsyncThrowingStreamTest, BufferedValuesThenTheErrorOnceThenTheEnd) {
  auto [stream, continuation] = AsyncThrowingStream<int>::makeStream();
  continuation.yield(1);
  continuation.yield(2);
  // Ends the stream as `finished`, which keeps 1 and 2 buffered; the error is only taken once a
  // read finds neither a buffered nor a handed-over value.
  continuation.finish(std::make_exception_ptr(std::runtime_error("broken")));
  EXPECT_EQ(continuation.yield(3), AsyncStreamYieldResult::terminated);
  const ThrowingDrain drained = blockingWait([&] { return throwingDrain(stream); });
  EXPECT_EQ(drained.values, (std::vector<int>{1, 2}));
  EXPECT_EQ(drained.error, "broken");
  EXPECT_TRUE(drained.endAfter);

  // A normal end throws nothing; a dropped consumer reports cancelled.
  auto plain = AsyncThrowingStream<int>::makeStream();
  plain.continuation.yield(7);
  plain.continuation.finish();
  const ThrowingDrain ended = blockingWait([&] { return throwingDrain(plain.stream); });
  EXPECT_EQ(ended.values, std::vector<int>{7});
  EXPECT_EQ(ended.error, "none");
  std::vector<AsyncStreamTermination> reasons;
  // Keeps the producer side alive past the block, so the stream's destructor ends the stream.
  // Without it the continuation, destroyed first, would report `finished`.
  std::optional<AsyncThrowingStream<int>::Continuation> kept;
  {
    auto dropped = AsyncThrowingStream<int>::makeStream();
    dropped.continuation.onTermination([&](AsyncStreamTermination reason) { reasons.push_back(reason); });
    kept = dropped.continuation;
  }
  EXPECT_EQ(reasons, std::vector<AsyncStreamTermination>{AsyncStreamTermination::cancelled});
}

TEST(AsyncThrowingStreamTest, FourProducerThreadsThenAnError) {
  constexpr int producerCount = 4, valueCount = 500;
  auto [stream, continuation] = AsyncThrowingStream<int>::makeStream();
  auto consumer = spawnDetached(TaskPriority::medium, [&]() -> Task<ThrowingDrain> { return throwingDrain(stream); });
  {
    // Leaving the block joins the four threads, so the error below cannot overtake a value and
    // cause it to be refused.
    std::vector<std::jthread> producers;
    for (int p = 0; p < producerCount; ++p) {
      producers.emplace_back([p, c = continuation] {
        for (int i = 0; i < valueCount; ++i) c.yield(p * valueCount + i);
      });
    }
  }
  continuation.finish(std::make_exception_ptr(std::runtime_error("late")));
  const ThrowingDrain drained = blockingWait([consumer] { return consumer.value(); });
  // All 4 * 500 = 2000 values must arrive before the error, since the default buffer is unbounded;
  // their order is not checked here.
  EXPECT_EQ(drained.values.size(), static_cast<std::size_t>(producerCount * valueCount));
  EXPECT_EQ(drained.error, "late");
  EXPECT_TRUE(drained.endAfter);
}

}  // namespace
}  // namespace korvello
