// Riririz under the thread sanitizer: the symbol tables' first use from eight
// threads at once, and two initializations of one manager that overlap.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <latch>
#include <thread>
#include <vector>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/scratch_files.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/testing/home_directory_override.h"
#include "libs/sondrel/testing/log_capture.h"
#include "libs/sondrel/tts/riririz/riririz_manager.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;

// What one thread read from the symbol tables. The defaulted comparison covers all three fields,
// so a single expectation per thread shows any disagreement.
struct RiririzTablesSeen {
  std::vector<std::int32_t> cleaned;
  std::vector<std::int32_t> ids;
  std::size_t symbols = 0;
  friend bool operator==(const RiririzTablesSeen&, const RiririzTablesSeen&) = default;
};

RiririzTablesSeen riririzTablesSeen() {
  // Two places hold a character followed by a combining mark: the apostrophe with U+0329 and the c
  // with U+0327. Each pair comes out as one id, 174 and 78 in the list checked below, so these 14
  // code points give 12 ids after the leading 0.
  const std::string text = "h\u0259l\u02C8o\u028A '\u0329 c\u0327 \u1D7B";
  return {StyleTTS2TextCleaner::encode(text, true), riririzSymbolIds(text), riririzSymbols().size()};
}

// Runs first in this program, so the tables are built here.
TEST(RiririzThreads, FirstUseOfTheSymbolTablesFromEightThreadsAgrees) {
  constexpr int kThreads = 8;
  // One slot per thread, allocated beforehand. The threads write to different elements, so no lock
  // is needed and the sanitizer has only the tables to report on.
  std::array<RiririzTablesSeen, kThreads> seen;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Holds the threads until all eight have arrived, so that their first calls overlap instead
      // of running one after another as the threads start.
      start.arrive_and_wait();
      seen[static_cast<std::size_t>(i)] = riririzTablesSeen();
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Must come after the joins: called earlier, it would build the tables on this thread and leave
  // the others nothing to race for.
  const RiririzTablesSeen single = riririzTablesSeen();
  EXPECT_EQ(single.cleaned, (std::vector<std::int32_t>{0, 50, 83, 54, 156, 57, 135, 16, 174, 16, 78, 16, 176}));
  // Fits the highest id above, 176, when ids count from 0.
  EXPECT_EQ(single.symbols, 177u);
  for (const RiririzTablesSeen& one : seen) EXPECT_EQ(one, single);
}

TEST(RiririzThreads, TwoInitializationsAtOnceBothSucceed) {
  const korvello::PrivateScratchDirectory scratch = korvello::PrivateScratchDirectory::create("sondrel-riririz-tsan");
  const fs::path home = fs::path(scratch.path()) / "home";
  // Puts the home directory inside the scratch folder, so the manager finds nothing from the real
  // one.
  const testing::HomeDirectoryOverride homeOverride(home);
  // There is no fixture here to reset the switch, so its value is saved and put back after the
  // threads have ended.
  const bool wasOffline = ModelHub::offlineMode();
  // With the network ruled out, both initializations have to manage with the copied files.
  ModelHub::setOfflineMode(true);
  const fs::path models = fs::path(scratch.path()) / "models";
  fs::create_directories(models / "riririz-v2-coreml/nano");
  fs::copy(fs::path(KORVELLO_RIRIRIZ_MODELS) / "riririz-v2-coreml/nano", models / "riririz-v2-coreml/nano",
           fs::copy_options::recursive);
  G2PModel g2p;
  const auto manager = RiririzManager::make(RiririzVariant::nano, models, korvello::MLComputeUnits::cpuOnly, 0.667f,
                                            1.0f, g2p);
  std::latch start(2);
  // The elements of an array of `bool` are separate objects, so two threads may write them at
  // once; in a `std::vector<bool>` they could share a byte.
  std::array<bool, 2> succeeded{};
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      korvello::testing::blockingWait([&]() -> korvello::Task<void> { co_await manager->initialize(); });
      // Reached only if `initialize` did not throw.
      succeeded[i] = true;
    });
  }
  for (std::thread& thread : threads) thread.join();
  ModelHub::setOfflineMode(wasOffline);
  EXPECT_TRUE(succeeded[0] && succeeded[1]);
  EXPECT_TRUE(korvello::testing::blockingWait(
      [&]() -> korvello::Task<bool> { co_return co_await manager->isAvailable(); }));
  // A synthesis of one symbol shows that the overlapping initializations left a manager that
  // works, not just one that reports itself available.
  const std::vector<float> samples = korvello::testing::blockingWait(
      [&]() -> korvello::Task<std::vector<float>> { co_return co_await manager->synthesizeIpa("\u0259", 1); });
  EXPECT_FALSE(samples.empty());
}

TEST(RiririzThreads, TwoTasksAskingForANewBucketLoadItOnce) {
  const testing::LogCapture log;
  const auto store = std::make_shared<RiririzModelStore>(RiririzVariant::nano, fs::path(KORVELLO_RIRIRIZ_MODELS),
                                                         korvello::MLComputeUnits::cpuOnly);
  // Loaded before the threads start, since the store refuses to hand out a synthesizer until then.
  // The threads thus compete for the bucket alone.
  korvello::testing::blockingWait([&]() -> korvello::Task<void> { co_await store->loadIfNeeded(); });
  std::latch start(2);
  std::array<int, 2> buckets{};
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      // 300 frames need bucket 384, which nobody has asked for yet, so both tasks find it absent.
      buckets[i] = korvello::testing::blockingWait(
          [&]() -> korvello::Task<int> { co_return (co_await store->synthesizer(300)).second; });
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(buckets, (std::array<int, 2>{384, 384}));
  const std::vector<std::string> lines = log.lines("RiririzModelStore");
  // Both tasks got the bucket, but one line in the log means one load: the later task has to use
  // the earlier one's model rather than read the file again.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "INFO Riririz nano synthesizer bucket f384 loaded"), 1);
}

}  // namespace
}  // namespace sondrel
