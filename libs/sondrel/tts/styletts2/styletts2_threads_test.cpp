// The StyleTTS2 manager under the thread sanitizer: two text syntheses on one
// manager at once, interleaving at every await, each giving what it gives
// alone.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <latch>
#include <thread>
#include <vector>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/scratch_files.h"
#include "libs/sondrel/audio/audio_converter.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/testing/home_directory_override.h"
#include "libs/sondrel/testing/log_capture.h"
#include "libs/sondrel/testing/oskeline_tn_stub.h"
#include "libs/sondrel/tts/styletts2/styletts2_manager.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;

// The two results are first made one after the other and then again from two threads; comparing
// each with its own earlier result shows whether state leaked between the calls.
TEST(StyleTTS2Threads, TwoTextSynthesesAtOnceEachEqualTheirResultAlone) {
  const korvello::PrivateScratchDirectory scratch = korvello::PrivateScratchDirectory::create("sondrel-styletts2-tsan");
  const testing::HomeDirectoryOverride homeOverride(fs::path(scratch.path()) / "home");
  const testing::OskelineTnStub stub(testing::OskelineTnStub::Answer::null);
  const testing::LogCapture log;
  const bool wasOffline = ModelHub::offlineMode();
  // Set after the old value is saved, so that it can be put back once the threads have ended.
  ModelHub::setOfflineMode(true);
  // Lies under the overridden home directory, and the lexicon is copied there before the manager
  // is built.
  const fs::path kokoro = fs::path(scratch.path()) / "home/.cache/sondrel/Models/kokoro";
  fs::create_directories(kokoro);
  fs::copy_file(KORVELLO_TTS_LEXICON, kokoro / "us_lexicon_cache.json");
  // 3000 samples at 24 kHz are an eighth of a second of a quiet sine, used as the reference voice.
  std::vector<float> tone(3000);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.2f * std::sin(0.05f * static_cast<float>(i));
  const std::vector<std::uint8_t> wav = AudioWAV::data(tone, 24000.0, false);
  const fs::path voice = fs::path(scratch.path()) / "voice.wav";
  korvello::writeFileContents(voice.string(), std::string(wav.begin(), wav.end()));

  G2PModel g2p;
  // The stand-ins are complete, so they are read in place and never written.
  const auto manager =
      StyleTTS2Manager::make(fs::path(KORVELLO_STYLETTS2_MODELS), korvello::MLComputeUnits::cpuOnly, g2p);
  korvello::testing::blockingWait([&]() -> korvello::Task<void> { co_await manager->initialize(); });
  const std::array<std::string, 2> texts{"Hello, world.", "World, hello world."};
  // The inner lambda is a coroutine that reads its captures through the closure, so the closure
  // must outlive the task; it does, because `blockingWait` returns only when the task is done. The
  // seeds are 11 and 12.
  const auto speak = [&](std::size_t i) {
    return korvello::testing::blockingWait([&]() -> korvello::Task<std::vector<float>> {
      co_return co_await manager->synthesizeText(texts[i], voice, 11 + i);
    });
  };
  const std::array<std::vector<float>, 2> alone{speak(0), speak(1)};
  ASSERT_FALSE(alone[0].empty());
  // Different lengths make sure that swapped results could not pass the comparison below.
  ASSERT_NE(alone[0].size(), alone[1].size());

  std::array<std::vector<float>, 2> together;
  // Holds each thread until both have arrived, so the syntheses overlap instead of running in
  // turn.
  std::latch start(2);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < 2; ++i) {
    // `i` is captured by value because the loop changes it. Each thread writes its own array
    // element, and the results are read only after the joins.
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      together[i] = speak(i);
    });
  }
  for (std::thread& thread : threads) thread.join();
  ModelHub::setOfflineMode(wasOffline);
  EXPECT_EQ(together[0], alone[0]);
  EXPECT_EQ(together[1], alone[1]);
}

}  // namespace
}  // namespace sondrel
