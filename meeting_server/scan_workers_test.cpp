#include "meeting_server/scan_workers.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace korvello::mcp {
namespace {

TEST(ScanWorkersTest, RunsEveryStepOnceAndWaitsForAll) {
  for (std::size_t threads : {1, 3, 8}) {
    ScanWorkers workers(threads);
    for (std::size_t count : {0, 1, 2, 100}) {
      std::vector<std::atomic<int>> runs(count);
      workers.forEach(count, [&](std::size_t i) { runs[i].fetch_add(1); });
      for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << threads << " threads, step " << i;
    }
  }
}

TEST(ScanWorkersTest, RethrowsAFailureAfterEveryStepHasRun) {
  for (std::size_t threads : {1, 4}) {
    ScanWorkers workers(threads);
    std::atomic<int> ran{0};
    EXPECT_THROW(workers.forEach(50,
                                 [&](std::size_t i) {
                                   ran.fetch_add(1);
                                   if (i % 10 == 3) throw std::runtime_error("step failed");
                                 }),
                 std::runtime_error);
    EXPECT_EQ(ran.load(), 50) << threads << " threads";
  }
}

// The default follows the processors the process may run on, so a search
// pinned to a few cores starts no more threads than it can keep busy, and
// one given many uses them all.
TEST(ScanWorkersTest, TakesItsThreadCountFromTheProcessorsItMayUse) {
  cpu_set_t allowed;
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  const auto all = static_cast<std::size_t>(CPU_COUNT(&allowed));
  EXPECT_EQ(ScanWorkers().threads(), std::min<std::size_t>(all, 32));
  if (all < 2) GTEST_SKIP() << "one processor only";
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &two), ++taken;
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof two, &two), 0);
  const std::size_t pinned = ScanWorkers().threads();
  ASSERT_EQ(::sched_setaffinity(0, sizeof allowed, &allowed), 0);
  EXPECT_EQ(pinned, 2u);
}

}  // namespace
}  // namespace korvello::mcp
