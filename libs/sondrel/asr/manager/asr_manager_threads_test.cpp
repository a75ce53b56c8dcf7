// Several managers over one loaded model set decode at once: each window
// gets the answer it gets alone (their decoders share no options object and
// no state).
#include <gtest/gtest.h>

#include <filesystem>

#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "libs/sondrel/asr/manager/asr_manager.h"
#include "libs/sondrel/testing/parakeet_coded_audio.h"
#include "libs/sondrel/testing/parakeet_stand_in_set.h"

namespace sondrel {
namespace {

using korvello::Task;
using korvello::testing::blockingWait;

// Both arguments are taken by value, so the coroutine frame keeps the manager and the samples
// alive until the decode ends, even once the calling lambda is gone. The decoder state lives in
// that frame too, so no two calls share one.
Task<std::vector<std::int64_t>> threadsDecode(std::shared_ptr<AsrManager> manager, std::vector<float> samples) {
  TdtDecoderState state = TdtDecoderState::make(2);
  WindowInferenceRequest request;
  request.isLastChunk = true;
  auto running = manager->runWindowInference(std::move(samples), state, request);
  WindowInferenceResult result = co_await std::move(running);
  co_return result.hypothesis.ySequence;
}

TEST(AsrManagerThreads, FourManagersDecodeDifferentWindowsAtOnce) {
  const AsrModels models = testing::loadParakeetStandInSet(KORVELLO_PARAKEET_MODELS, AsrModelVersion::v3);
  std::vector<std::vector<float>> windows;
  for (std::uint64_t seed = 1; seed <= 4; ++seed) {
    auto stream = testing::makeParakeetCodedStream(seed, 12, 8192);
    // Brings the four windows to the same length of 240000 samples, with zeros after the coded
    // audio.
    stream.samples.resize(240000, 0.0f);
    windows.push_back(std::move(stream.samples));
  }
  std::vector<std::vector<std::int64_t>> alone;
  for (const auto& window : windows) {
    auto manager = AsrManager::make(ASRConfig::defaultConfig(), models);
    alone.push_back(blockingWait([manager, window] { return threadsDecode(manager, window); }));
    // Guards the later comparison: without it, two empty answers would count as equal.
    ASSERT_EQ(alone.back().size(), 12u);
  }
  std::vector<korvello::TaskHandle<std::vector<std::int64_t>>> handles;
  for (const auto& window : windows) {
    auto manager = AsrManager::make(ASRConfig::defaultConfig(), models);
    // The four decodes are spawned before the first wait, so they can overlap; waiting inside this
    // loop would run them one after another.
    handles.push_back(korvello::spawnDetached(korvello::TaskPriority::medium,
                                              [manager, window] { return threadsDecode(manager, window); }));
  }
  // Results are matched by window index, so the order in which the tasks finish does not matter.
  for (std::size_t i = 0; i < handles.size(); ++i) {
    auto handle = handles[i];
    EXPECT_EQ(blockingWait([handle]() -> Task<std::vector<std::int64_t>> { co_return co_await handle.value(); }),
              alone[i]);
  }
}

}  // namespace
}  // namespace sondrel
