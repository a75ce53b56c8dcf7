// LuxTTS under the thread sanitizer: one pronunciation value phonemized from
// eight threads at once (the first use of the normalizer's patterns and the
// phonemizer's sets among them), and syntheses through one manager that
// meet at the vocoder cache.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <latch>
#include <numbers>
#include <thread>
#include <vector>

#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/scratch_files.h"
#include "libs/sondrel/audio/audio_converter.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/testing/log_capture.h"
#include "libs/sondrel/tts/luxtts/luxtts_manager.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Numbers, money, a title, an ordinal, a fraction, a case run, a possessive,
// a spelled word and pauses: each path of the normalizer and the phonemizer.
constexpr const char* kLuxTtsThreadsText =
    "Dr. Smith paid $12.50 on the 3rd of May, 1905; 2/3 of the XMLParser's FBI files - 3.05% - were lost!";

// In the sanitizer build nothing uses the patterns and sets before this test.
TEST(LuxTtsThreads, EightThreadsPhonemizeOneValueAsOneThreadDoes) {
  const LuxTtsG2p g2p = LuxTtsG2p::init();
  constexpr int kThreads = 8;
  std::array<std::string, kThreads> seen;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[static_cast<std::size_t>(i)] = g2p.phonemize(kLuxTtsThreadsText);
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::string alone = g2p.phonemize(kLuxTtsThreadsText);
  EXPECT_FALSE(alone.empty());
  for (const std::string& result : seen) EXPECT_EQ(result, alone);
}

TEST(LuxTtsThreads, SynthesesAtOnceLoadEachVocoderOnce) {
  ModelHub::setOfflineMode(true);
  korvello::PrivateScratchDirectory scratch = korvello::PrivateScratchDirectory::create("sondrel-luxtts-threads");
  const fs::path prompt = fs::path(scratch.path()) / "prompt.wav";
  std::vector<float> tone(24000);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    tone[i] = 0.3f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 300.0 * static_cast<double>(i) / 24000.0));
  }
  const std::vector<std::uint8_t> wav = AudioWAV::data(tone, 24000.0, false);
  korvello::writeFileContents(prompt.string(), std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size()));

  const auto manager = LuxTtsManager::make(fs::path(KORVELLO_LUXTTS_MODELS), "gpu");
  korvello::testing::blockingWait([&]() -> korvello::Task<void> { co_await manager->initialize(nullptr); });
  testing::LogCapture log;
  // Over 94 prompt frames, 1 + 3 ids take the 282-frame vocoder, 1 + 4 the 555-frame one.
  std::vector<korvello::TaskHandle<LuxTtsSynthesisResult>> runs;
  for (std::vector<std::int64_t> text : {std::vector<std::int64_t>{5, 6, 7}, std::vector<std::int64_t>{5, 6, 7},
                                         std::vector<std::int64_t>{5, 6, 7, 8}, std::vector<std::int64_t>{5, 6, 7, 8}}) {
    runs.push_back(korvello::spawnDetached(korvello::TaskPriority::medium, [manager, prompt, text]() {
      return manager->synthesizeTokenIds(text, prompt, {9}, 1.0f, 42);
    }));
  }
  std::vector<LuxTtsSynthesisResult> results;
  for (auto& run : runs) results.push_back(korvello::testing::blockingWait([&] { return run.value(); }));
  ModelHub::setOfflineMode(false);
  // Each run's closure, and the manager it holds, goes on the pool just after
  // the run's value is in. The last of the manager (and the models' runtime
  // sessions) must go here: released on a pool thread while the process
  // exits, after the runtime's own state is gone, a session's end never ends.
  for (int wait = 0; wait < 1000 && manager.use_count() > 1; ++wait) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(manager.use_count(), 1) << "a run still holds the manager";

  EXPECT_EQ(results[0].samples, results[1].samples);
  EXPECT_EQ(results[2].samples, results[3].samples);
  EXPECT_EQ(results[0].generatedFrames, 282);
  EXPECT_EQ(results[2].generatedFrames, 376);
  const std::vector<std::string> lines = log.lines("LuxTtsModelStore");
  EXPECT_EQ(std::ranges::count(lines, std::string("INFO Loaded vocoder/Vocoder282.mlmodelc")), 1);
  EXPECT_EQ(std::ranges::count(lines, std::string("INFO Loaded vocoder/Vocoder555.mlmodelc")), 1);
  EXPECT_EQ(manager->store()->vocoderModels().size(), 2u);
}

}  // namespace
}  // namespace sondrel
