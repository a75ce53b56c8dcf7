/*
 * Exercises the lock-guarded value wrappers, the bare lock, the weak wrapper, the per-identifier
 * flags and the processor count through their public calls. The copy tests separate two sharing
 * models: copies that share a lock but hold values of their own, and copies that share the value
 * itself. One template drives both kinds of wrapper from eight threads, so both must offer the
 * same set and get calls. Tests that depend on another thread's progress or on thread-local
 * settings start that thread with std::async and collect its result through the future.
 */
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/concurrency/testing/blocking_wait.h"
#include "libs/brintholm_core/concurrency_utilities.h"
#include "libs/brintholm_core/early_stop_actor.h"
#include "libs/brintholm_core/property_lock.h"
#include "libs/brintholm_core/property_lock_json.h"
#include "libs/brintholm_core/protected.h"
#include "libs/brintholm_core/unfair_lock.h"
#include "libs/brintholm_core/weak_sendable_wrapper.h"

namespace brintholm {
namespace {

using korvello::Task;
using korvello::testing::blockingWait;

TEST(Locks, PropertyLockCopiesShareTheLockNotTheValue) {
  PropertyLock<std::string> original(std::string("a"));
  PropertyLock<std::string> copy = original;
  copy.set("b");
  EXPECT_EQ(original.get(), "a");
  EXPECT_EQ(copy.get(), "b");
  EXPECT_EQ(original.sharedLock(), copy.sharedLock());

  copy.modify([](std::string& s) { s += "c"; });
  EXPECT_EQ(copy.get(), "bc");
  EXPECT_EQ(original.get(), "a");
}

// The modification through original starts from the {2, 3} that copy stored, so the final {2, 3,
// 4} shows writes travelling in both directions.
TEST(Locks, ProtectedCopiesShareOneValue) {
  Protected<std::vector<int>> original(std::vector<int>{1});
  Protected<std::vector<int>> copy = original;
  copy.set({2, 3});
  EXPECT_EQ(original.get(), (std::vector<int>{2, 3}));
  original.modify([](std::vector<int>& v) { v.push_back(4); });
  EXPECT_EQ(copy.get(), (std::vector<int>{2, 3, 4}));

  Protected<std::optional<std::string>> absent;
  EXPECT_EQ(absent.get(), std::nullopt);
}

// Eight threads assign one of two whole values and read back; a torn read
// would mix them (and the thread sanitizer reports any unguarded access).
template <class Wrapper, class Value>
void hammer(Wrapper& wrapper, const Value& first, const Value& second) {
  // The wrapper must already hold first or second on entry, because a thread may read before any
  // write has happened; any other starting value would count as torn.
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Each thread writes on every second pass, 1000 writes in all, and its successive writes
        // alternate between the values. Thread 0 writes first at i = 0 and second at i = 2; thread
        // 1 writes second at i = 1 and first at i = 3. The passes in between only read.
        if ((i + t) % 2 == 0) wrapper.set((i / 2 + t) % 2 == 0 ? first : second);
        const Value read = wrapper.get();
        if (read != first && read != second) ++torn;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(torn.load(), 0);
}

TEST(Locks, ManyThreadsNeverSeeAHalfWrittenValue) {
  // The two values of each pair differ in length as well as content, so a size taken from one and
  // data from the other would match neither.
  const std::string a(200, 'a'), b(3, 'b');
  const std::vector<int> one(64, 1), two(7, 2);

  PropertyLock<std::string> lockedText(a);
  hammer(lockedText, a, b);
  PropertyLock<std::vector<int>> lockedVector(one);
  hammer(lockedVector, one, two);
  Protected<std::string> protectedText(a);
  hammer(protectedText, a, b);
  Protected<std::vector<int>> protectedVector(one);
  hammer(protectedVector, one, two);
}

TEST(Locks, AThrowingBodyLeavesTheLockFree) {
  UnfairLock lock;
  EXPECT_THROW(lock.withLock([]() -> int { throw std::runtime_error("body failed"); }), std::runtime_error);
  // Taken from another thread: a lock left held would keep it waiting.
  auto next = std::async(std::launch::async, [&] { return lock.withLock([] { return 7; }); });
  ASSERT_EQ(next.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(next.get(), 7);
}

TEST(Locks, PropertyLockHasItsValuesJsonForm) {
  PropertyLock<int> five(5);
  EXPECT_EQ(nlohmann::json(five).dump(), "5");
  EXPECT_EQ(nlohmann::json::parse("5").get<PropertyLock<int>>().get(), 5);
  // The text is valid JSON, so parsing succeeds and the exception comes from converting a string
  // to an int.
  EXPECT_THROW((void)nlohmann::json::parse("\"five\"").get<PropertyLock<int>>(), nlohmann::json::exception);
}

TEST(Locks, AWeakWrapperReadsAbsentOnceTheObjectIsGone) {
  auto object = std::make_shared<std::string>("decoder");
  WeakSendableWrapper<std::string> wrapper(object);
  ASSERT_EQ(wrapper.value(), object);
  // This drops the last strong reference: the pointer returned by value() above was a temporary
  // that died with its statement.
  object.reset();
  EXPECT_EQ(wrapper.value(), nullptr);

  auto other = std::make_shared<std::string>("other");
  // The body receives a strong pointer, null here because the object is gone, and what it leaves
  // there becomes the new target. The local other keeps that target alive for the final check.
  wrapper.modify([&](std::shared_ptr<std::string>& strong) {
    EXPECT_EQ(strong, nullptr);
    strong = other;
  });
  EXPECT_EQ(wrapper.value(), other);
}

TEST(Locks, EarlyStopFlagsPerIdentifier) {
  EarlyStopActor flags;
  const auto id = korvello::Uuid::random();
  const auto neverSet = korvello::Uuid::random();
  // Except for secondRemove, every default differs from the expected result, so a step that fails
  // to store its answer shows up as a failure.
  struct Seen {
    bool unsetGet = true;
    std::optional<bool> unsetRemove = true;
    bool afterSet = false;
    bool otherAfterSet = true;
    std::optional<bool> firstRemove, secondRemove;
    bool afterRemove = true;
  };
  const Seen seen = blockingWait([&]() -> Task<Seen> {
    Seen s;
    s.unsetGet = co_await flags.get(neverSet);
    s.unsetRemove = co_await flags.remove(neverSet);
    co_await flags.set(true, id);
    s.afterSet = co_await flags.get(id);
    s.otherAfterSet = co_await flags.get(neverSet);
    // remove hands back the stored flag, then nothing the second time, whereas get reports false
    // for an absent identifier.
    s.firstRemove = co_await flags.remove(id);
    s.secondRemove = co_await flags.remove(id);
    s.afterRemove = co_await flags.get(id);
    co_return s;
  });
  EXPECT_FALSE(seen.unsetGet);
  EXPECT_EQ(seen.unsetRemove, std::nullopt);
  EXPECT_TRUE(seen.afterSet);
  EXPECT_FALSE(seen.otherAfterSet);
  EXPECT_EQ(seen.firstRemove, std::optional<bool>(true));
  EXPECT_EQ(seen.secondRemove, std::nullopt);
  EXPECT_FALSE(seen.afterRemove);
}

TEST(Locks, ActiveProcessorCountFollowsTheAffinityMask) {
  const int count = ConcurrencyUtilities::activeProcessorCount();
  EXPECT_GE(count, 1);
  // Read on every call: narrowing the mask shows at once.
  cpu_set_t original;
  ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
  // With a single allowed processor, narrowing the mask would change nothing that could be
  // observed.
  if (CPU_COUNT(&original) < 2) GTEST_SKIP() << "one processor only";
  // The search ends because the mask holds at least two processors. A mask of {2, 3} gives 2;
  // assuming processor 0 could pick one this process may not use.
  int first = 0;
  while (!CPU_ISSET(first, &original)) ++first;
  // Process id 0 means the calling thread, so the mask is narrowed on a separate thread and the
  // test runner's own thread keeps its full mask.
  auto narrowed = std::async(std::launch::async, [&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    sched_setaffinity(0, sizeof one, &one);
    return ConcurrencyUtilities::activeProcessorCount();
  });
  EXPECT_EQ(narrowed.get(), 1);
}

}  // namespace
}  // namespace brintholm
