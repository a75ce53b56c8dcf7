// NeuTTS under the thread sanitizer: two syntheses on one manager at once,
// both loading the models and then taking turns on its executor at their
// codec calls, each equal to its result alone.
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
#include "libs/sondrel/tts/frontend/tts_shared_types.h"
#include "libs/sondrel/tts/neutts/neutts_manager.h"
#include "platform/mlmodel/ml_multi_array.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;

struct NeuTtsThreadsRequest {
  std::string speaker;
  std::uint64_t seed;
};

std::vector<float> neuTtsThreadsSynthesize(NeuTtsManager& manager, const NeuTtsThreadsRequest& request) {
  return korvello::testing::blockingWait(
             [&]() -> korvello::Task<NeuTtsManager::Audio> {
               co_return co_await manager.synthesize("hello world", request.speaker, "happy", 1.0f, 50,
                                                     request.seed);
             },
             std::chrono::minutes(4))
      .samples;
}

TEST(NeuTtsManagerThreads, TwoInterleavedSynthesesEachEqualTheirResultAlone) {
  const korvello::PrivateScratchDirectory scratch = korvello::PrivateScratchDirectory::create("sondrel-neutts-tsan");
  const testing::HomeDirectoryOverride home(fs::path(scratch.path()) / "home");
  const bool wasOffline = ModelHub::offlineMode();
  ModelHub::setOfflineMode(true);
  const fs::path folder = ttsModelsDirectory() / "neutts-2e";
  fs::create_directories(folder);
  fs::copy(fs::path(KORVELLO_NEUTTS_MODELS) / "neutts-2e", folder, fs::copy_options::recursive);
  // Scripted logits, a pure function of the position, so both syntheses may
  // ask at once: the end token comes as soon as it is allowed, and the codes
  // before it follow the seed.
  NeuTtsSynthesizer::TEST_setLogitsScript([](std::optional<std::int32_t>, std::int32_t position) {
    auto logits = korvello::MLMultiArray::make({1, 1224}, korvello::MLMultiArrayDataType::float32);
    logits->setFloatValue(303, 60.0f);
    for (int code = 0; code < 200; ++code) {
      logits->setFloatValue(1024 + code, static_cast<float>((code * 5 + position) % 11) * 0.3f);
    }
    return logits;
  });

  const std::array<NeuTtsThreadsRequest, 2> requests{{{"sophie", 3}, {"steven", 4}}};
  std::array<std::vector<float>, 2> alone;
  {
    NeuTtsManager first;
    for (std::size_t i = 0; i < 2; ++i) alone[i] = neuTtsThreadsSynthesize(first, requests[i]);
  }
  ASSERT_EQ(alone[0].size(), 50u * NeuTtsConstants::hopLength);
  ASSERT_NE(alone[0], alone[1]);

  NeuTtsManager shared;
  std::latch start(2);
  std::array<std::vector<float>, 2> together;
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      together[i] = neuTtsThreadsSynthesize(shared, requests[i]);
    });
  }
  for (std::thread& thread : threads) thread.join();
  NeuTtsSynthesizer::TEST_setLogitsScript(nullptr);
  ModelHub::setOfflineMode(wasOffline);
  EXPECT_EQ(together[0], alone[0]);
  EXPECT_EQ(together[1], alone[1]);
  EXPECT_TRUE(shared.hasModels());
}

}  // namespace
}  // namespace sondrel
