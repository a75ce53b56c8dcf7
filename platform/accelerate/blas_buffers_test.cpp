#include "platform/accelerate/blas_buffers.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/accelerate/blas.h"
#include "platform/accelerate/lapack.h"

namespace korvello::accelerate::internal {
namespace {

std::atomic<int> roomLeft{0};
std::atomic<int> asked{0};

bool scriptedFits(std::size_t bytes) {
  ++asked;
  EXPECT_GE(bytes, kBlasBufferBytes);
  return roomLeft.fetch_sub(1) > 0;
}

// A call gets a lane it may use: a new buffer only while one fits, else one
// that another call gives back, and with none at all the failure instead of
// a wait that never ends.
TEST(BlasBuffersTest, ACallWaitsForABufferInUseAndFailsWhenNoneCanExist) {
  roomLeft = 0;
  asked = 0;
  BlasBuffers buffers(&scriptedFits);
  EXPECT_THROW(BlasBuffers::Lane lane(buffers), std::bad_alloc);
  EXPECT_EQ(buffers.lanes(), 0u);

  roomLeft = 1;
  std::optional<BlasBuffers::Lane> first;
  first.emplace(buffers);
  EXPECT_EQ(buffers.lanes(), 1u);
  // No room for a second buffer: the second call waits for the first one's.
  std::atomic<bool> secondRan{false};
  std::thread second([&] {
    BlasBuffers::Lane lane(buffers);
    secondRan = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(secondRan.load());
  first.reset();
  second.join();
  EXPECT_TRUE(secondRan.load());
  EXPECT_EQ(buffers.lanes(), 1u);

  // A buffer already held is used again without asking for room.
  const int before = asked.load();
  { BlasBuffers::Lane lane(buffers); }
  EXPECT_EQ(asked.load(), before);
}

TEST(BlasBuffersTest, LanesStopAtTheirMaximumAndCallsShareThem) {
  roomLeft = 100;
  BlasBuffers buffers(&scriptedFits, 2);
  std::atomic<int> inside{0}, most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        BlasBuffers::Lane lane(buffers);
        const int now = ++inside;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        --inside;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_LE(most.load(), 2);
  EXPECT_LE(buffers.lanes(), 2u);
}

// Room for one buffer, which a call maps only a moment after it starts,
// as OpenBLAS does: the calls running at once are the buffers mapped.
std::atomic<int> running{0};
std::atomic<int> mapped{0};

bool roomForOneBuffer(std::size_t) { return mapped.load() < 1; }

// Two calls that start together: the second must not open a lane on the
// room that the first one's buffer is about to take, or its product would
// never get a buffer.
TEST(BlasBuffersTest, CallsStartingTogetherNeverCountOnTheSameRoom) {
  running = 0;
  mapped = 0;
  BlasBuffers buffers(&roomForOneBuffer);
  std::atomic<bool> go{false};
  auto call = [&] {
    while (!go.load()) std::this_thread::yield();
    BlasBuffers::Lane lane(buffers);
    const int now = ++running;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    for (int seen = mapped.load(); now > seen && !mapped.compare_exchange_weak(seen, now);) {
    }
    --running;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(call);
  go = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mapped.load(), 1);
  EXPECT_EQ(buffers.lanes(), 1u);
}

std::size_t virtualMemoryBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// Exits with 0 when a product and a LAPACK call both fail for want of
// memory, in a process whose address space has no room for a buffer.
[[noreturn]] void runWithoutRoomForABuffer() {
  EXPECT_FALSE(blasCoreName().empty());  // the library open before the limit
  const int n = 512;
  std::vector<float> a(n * n, 1.0f), b(n * n, 1.0f), c(n * n);
  std::vector<double> m{2, 0, 0, 2};
  const rlimit limit{virtualMemoryBytes() + (std::size_t{48} << 20), RLIM_INFINITY};
  ::setrlimit(RLIMIT_AS, &limit);
  ::alarm(20);
  int failed = 0;
  try {
    sgemm(Transpose::no, Transpose::no, n, n, n, 1.0f, a.data(), n, b.data(), n, 0.0f, c.data(), n);
  } catch (const std::bad_alloc&) {
    ++failed;
  }
  try {
    invert(m, 2);
  } catch (const std::bad_alloc&) {
    ++failed;
  }
  std::_Exit(failed == 2 ? 0 : 1);
}

// The real library: the calls fail at once. Without the check OpenBLAS
// retries its allocation until the alarm ends the child.
TEST(BlasBuffersDeathTest, AProductWithoutRoomForItsBufferThrowsInsteadOfHanging) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(runWithoutRoomForABuffer(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace korvello::accelerate::internal
