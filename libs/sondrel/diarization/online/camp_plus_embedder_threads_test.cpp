// Calls from many threads on one CAM++ embedder run one after the other and
// each gets its single-call answer. Runs under the thread sanitizer too.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

#include "core/concurrency/testing/blocking_wait.h"
#include "libs/sondrel/diarization/online/camp_plus_embedder.h"

namespace sondrel {
namespace {

TEST(CampPlusEmbedderThreads, EightCallsOnOneEmbedderEachGetTheirOwnAnswer) {
  auto embedder = std::make_shared<CampPlusEmbedder>(
      CampPlusModels::load(std::filesystem::path(KORVELLO_CAMPPLUS_MODELS) / "campplus"));
  // Each caller blocks in its own wait, while the embedder behind the captured pointer is the same
  // for all of them.
  const auto embedOn = [&](std::vector<float> audio) {
    return korvello::testing::blockingWait(
        [&]() -> korvello::Task<std::vector<float>> { co_return co_await embedder->embed(std::move(audio)); });
  };
  constexpr int kCampPlusCalls = 8;
  std::vector<std::vector<float>> clips, alone(kCampPlusCalls), together(kCampPlusCalls);
  for (int k = 0; k < kCampPlusCalls; ++k) {
    // Clips alternate between high and low tones and grow by 160 samples: 3000 Hz with 1600
    // samples, 320 Hz with 1760, 3040 Hz with 1920. An answer handed to the wrong caller would
    // therefore be noticed.
    const double frequency = (k % 2 ? 300.0 : 3000.0) + 20.0 * k;
    std::vector<float> clip(1600 + 160 * static_cast<std::size_t>(k));
    for (std::size_t i = 0; i < clip.size(); ++i) {
      clip[i] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / 16000));
    }
    clips.push_back(clip);
    alone[static_cast<std::size_t>(k)] = embedOn(clip);
  }
  std::vector<std::thread> threads;
  // `k` is captured by value because the loop changes it while threads run. `together` already has
  // its full size, so each thread writes only its own element and nothing reallocates.
  for (std::size_t k = 0; k < clips.size(); ++k) threads.emplace_back([&, k] { together[k] = embedOn(clips[k]); });
  for (auto& thread : threads) thread.join();
  // Compared exactly: running together must not change a single bit of what each clip gave alone.
  EXPECT_EQ(together, alone);
}

}  // namespace
}  // namespace sondrel
