// Supertonic-3 from several threads at once (thread sanitizer), on the
// generated stand-in set read in place and offline: the first calls of the
// text processing and the downloader's logger, two loads of one store, and
// two syntheses on one manager.
#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/concurrency/testing/blocking_wait.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/testing/supertonic3_scripted_random_source.h"
#include "libs/sondrel/tts/supertonic3/supertonic3_manager.h"
#include "libs/sondrel/tts/supertonic3/supertonic3_model_store.h"
#include "libs/sondrel/tts/supertonic3/supertonic3_resource_downloader.h"
#include "libs/sondrel/tts/supertonic3/supertonic3_text.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;

// Starts a group of threads that a latch holds back until the last has arrived, so their calls
// overlap as far as possible. Each thread works through a blocking wait on its own coroutine and
// stores what it gets in its own slot of a vector sized beforehand. Results are compared after the
// join, on the main thread, so the checks themselves share nothing with running threads.
class Supertonic3Threads : public ::testing::Test {
protected:
  // The setting goes through a static call rather than an object of the test, so it is made before
  // the body starts threads and undone after they have been joined.
  void SetUp() override { ModelHub::setOfflineMode(true); }
  void TearDown() override { ModelHub::setOfflineMode(false); }

  static fs::path root() { return fs::path(KORVELLO_SUPERTONIC3_MODELS); }
  // Runs `body(i)` on `count` threads released together.
  template <class F>
  static void together(int count, F body) {
    // The count must equal the number of threads: with fewer arrivals than the count,
    // arrive_and_wait would block forever.
    std::latch start(count);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
      // The index is copied because the loop goes on changing it; the latch and the body can be
      // references, since the join below keeps them alive.
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        body(i);
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
};

// Defined first: in the sanitizer program nothing has made these calls before.
TEST_F(Supertonic3Threads, EightThreadsMakeTheFirstTextAndLoggerCalls) {
  const std::string text = "Dr. Smith arrived, e.g., at noon. Then he left!\n\nA new paragraph starts here.";
  // Full size from the start: concurrent writes to different elements are allowed, while growing a
  // vector from several threads is not.
  std::vector<std::vector<std::string>> chunks(8);
  std::vector<std::string> tagged(8);
  std::vector<fs::path> folders(8);
  together(8, [&](int i) {
    chunks[i] = chunkText(text, 30);
    tagged[i] = preprocess(text, "en");
    folders[i] = korvello::testing::blockingWait([&]() -> korvello::Task<fs::path> {
      korvello::Task<fs::path> ensuring = Supertonic3ResourceDownloader::ensureModels(root(), std::string("ane-int4"));
      co_return co_await std::move(ensuring);
    });
  });
  for (int i = 1; i < 8; ++i) {
    EXPECT_EQ(chunks[i], chunks[0]);
    EXPECT_EQ(tagged[i], tagged[0]);
    EXPECT_EQ(folders[i], root() / "supertonic-3");
  }
  // Equality alone would also hold if all threads got nothing, so the text must really have been
  // split.
  EXPECT_GE(chunks[0].size(), 3u);
}

TEST_F(Supertonic3Threads, TwoLoadsOfOneStoreOnAFullCache) {
  auto store = std::make_shared<Supertonic3ModelStore>(root(), korvello::MLComputeUnits::cpuOnly,
                                                       defaultVectorEstimator());
  together(2, [&](int) {
    korvello::testing::blockingWait([&]() -> korvello::Task<void> { co_await store->loadIfNeeded(); });
  });
  const auto loaded = korvello::testing::blockingWait([&]() -> korvello::Task<bool> {
    co_return (co_await store->textEncoder()) && (co_await store->durationPredictor()) && (co_await store->vocoder());
  });
  EXPECT_TRUE(loaded);
}

TEST_F(Supertonic3Threads, TwoSynthesesOnOneManagerEachGiveTheirResultAlone) {
  auto random = std::make_shared<testing::ScriptedSupertonic3RandomSource>(std::vector<float>{0.3f, 0.7f, 0.2f}, true);
  auto manager = std::make_shared<Supertonic3Manager>(root(), korvello::MLComputeUnits::cpuOnly,
                                                      defaultVectorEstimator(), random);
  korvello::testing::blockingWait([&]() -> korvello::Task<void> { co_await manager->initialize(); });
  const Supertonic3VoiceStyle style =
      Supertonic3VoiceStyle::load((root() / "supertonic-3" / "voice_styles" / "F1.json").string());
  const std::vector<std::string> texts = {"A short first text.", "Another text, a little longer than the first one."};
  auto speak = [&](const std::string& text) {
    return korvello::testing::blockingWait([&]() -> korvello::Task<Supertonic3Synthesis> {
      co_return co_await manager->synthesize(text, "en", style, 2);
    });
  };
  // The expected samples come from the same manager, one text after the other, before any threads
  // exist.
  std::vector<std::vector<float>> alone;
  for (const std::string& text : texts) alone.push_back(speak(text).samples);
  // If both texts gave the same audio, swapped results would go unnoticed below.
  ASSERT_NE(alone[0], alone[1]);
  std::vector<std::vector<float>> both(texts.size());
  together(2, [&](int i) { both[i] = speak(texts[i]).samples; });
  // Floats are compared exactly, which is why the random source is a scripted one.
  EXPECT_EQ(both, alone);
}

}  // namespace
}  // namespace sondrel
