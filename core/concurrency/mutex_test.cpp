/*
 * Runs the same checks on `Mutex` with each of two lock types. One test lets four threads contend
 * for a pair of fields and looks for lost updates; the other parks a thread inside the lock, so
 * that the attempts meet a lock known to be taken and later one known to be free.
 */
#include "core/concurrency/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/concurrency/testing/event.h"
#include "core/concurrency/unfair_lock.h"

namespace korvello {
namespace {

template <class Lock>
class MutexTest : public ::testing::Test {};

using Locks = ::testing::Types<SpinLock, UnfairLock>;
TYPED_TEST_SUITE(MutexTest, Locks);

struct Pair {
  long a = 0;
  long b = 0;
};

TYPED_TEST(MutexTest, ExcludesPlainThreads) {
  Mutex<Pair, TypeParam> shared;
  constexpr int kThreads = 4, kRounds = 20000;
  {
    // The threads join when this scope ends, so the read below comes after all 80000 rounds.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
          shared.withLock([](Pair& p) {
            ++p.a;
            p.b = p.a * 2;
          });
        }
      });
    }
  }
  Pair result = shared.withLock([](Pair& p) { return p; });
  EXPECT_EQ(result.a, kThreads * kRounds);
  EXPECT_EQ(result.b, 2 * result.a);
}

TYPED_TEST(MutexTest, WithLockIfAvailableNeverWaits) {
  Mutex<int, TypeParam> shared(5);
  testing::Event held, release;
  std::jthread holder([&] {
    shared.withLock([&](int&) {
      held.set();
      release.wait();
    });
  });
  ASSERT_TRUE(held.wait());
  EXPECT_EQ(shared.withLockIfAvailable([](int& v) { return v; }), std::nullopt);
  // A void function gives a bool instead of an optional. The refused write must leave the 5 that
  // is read after the join.
  EXPECT_FALSE(shared.withLockIfAvailable([](int& v) { v = 1; }));
  release.set();
  holder.join();
  EXPECT_EQ(shared.withLockIfAvailable([](int& v) { return v; }), 5);
  EXPECT_TRUE(shared.withLockIfAvailable([](int& v) { v = 6; }));
  EXPECT_EQ(shared.withLock([](int& v) { return v; }), 6);
}

}  // namespace
}  // namespace korvello
