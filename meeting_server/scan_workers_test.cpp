#include "meeting_server/scan_workers.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace korvello::mcp
