// Under the thread sanitizer: the synthesizer's store binding seen by the
// task that made it (across hops and in a spawned child) and by no other;
// four stores loading and looking up voices at once; and two managers
// (step and state pipelines) synthesizing, two sessions of one manager fed
// from two threads and a stream dropped early, all at once, each answer
// equal to its answer alone and no generation outliving its test.
#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/scratch_files.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/testing/home_directory_override.h"
#include "libs/sondrel/tts/pocket/pocket_tts_manager.h"
#include "libs/sondrel/tts/pocket/pocket_tts_model_store.h"
#include "libs/sondrel/tts/pocket/pocket_tts_resource_layout.h"
#include "libs/sondrel/tts/pocket/pocket_tts_synthesizer_context.h"
#include "libs/sondrel/tts/pocket/testing/pocket_tts_stand_in_models.h"
#include "libs/sondrel/tts/pocket/testing/pocket_tts_test_pack.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::Task;

std::shared_ptr<PocketTtsModelStore> contextStore() {
  return std::make_shared<PocketTtsModelStore>(PocketTtsLanguage::english, fs::path("/nonexistent"),
                                               PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
}

std::string contextFailure(const std::function<void()>& body) {
  try {
    body();
  } catch (const PocketTTSError& error) {
    return error.what();
  }
  return "no error";
}

TEST(PocketTtsContextThreadsTest, EachTaskSeesItsOwnBinding) {
  const std::array stores = {contextStore(), contextStore()};
  std::array<bool, 2> sawOwn = {false, false};
  std::vector<korvello::TaskHandle<bool>> handles;
  for (std::size_t i = 0; i < 2; ++i) {
    handles.push_back(korvello::spawnDetached(korvello::TaskPriority::medium, [&stores, i]() -> Task<bool> {
      co_return co_await PocketTtsSynthesizer::modelStoreContext.withValue(stores[i], [&stores, i]() -> Task<bool> {
        bool own = PocketTtsSynthesizer::currentModelStore() == stores[i];
        for (int hop = 0; hop < 20; ++hop) {
          co_await stores[1 - i]->hasCondPrefill();  // a hop through the other store's actor
          own = own && PocketTtsSynthesizer::currentModelStore() == stores[i];
        }
        auto child = korvello::spawn([]() -> Task<std::shared_ptr<PocketTtsModelStore>> {
          co_return PocketTtsSynthesizer::modelStoreContext.get();
        });
        own = own && co_await child.value() == stores[i];
        auto detached = korvello::spawnDetached(korvello::TaskPriority::medium, []() -> Task<bool> {
          co_return PocketTtsSynthesizer::modelStoreContext.get() == nullptr;
        });
        own = own && co_await detached.value();
        co_return own;
      });
    }));
  }
  for (std::size_t i = 0; i < 2; ++i) {
    sawOwn[i] = korvello::testing::blockingWait([&]() { return handles[i].value(); });
  }
  EXPECT_TRUE(sawOwn[0]);
  EXPECT_TRUE(sawOwn[1]);

  EXPECT_EQ(contextFailure([] { PocketTtsSynthesizer::currentModelStore(); }),
            "Processing failed: PocketTtsSynthesizer requires a model store context.");
  // The binding is gone after a body that throws.
  EXPECT_TRUE(korvello::testing::blockingWait([&]() -> Task<bool> {
    try {
      co_await PocketTtsSynthesizer::modelStoreContext.withValue(stores[0], []() -> Task<void> {
        throw std::runtime_error("body failed");
        co_return;
      });
    } catch (const std::runtime_error&) {
    }
    co_return PocketTtsSynthesizer::modelStoreContext.get() == nullptr;
  }));
}

TEST(PocketTtsContextThreadsTest, FourStoresLoadAndLookUpVoicesAtOnce) {
  auto scratch = korvello::PrivateScratchDirectory::create("pocket-store-threads");
  const fs::path root = fs::path(scratch.path()) / "cache";
  testing::HomeDirectoryOverride home(fs::path(scratch.path()) / "home");
  ModelHub::setOfflineMode(true);
  testing::writePocketTestPack(pocketTtsLanguageFolder(root, PocketTtsLanguage::english), {});
  std::vector<korvello::TaskHandle<std::int64_t>> handles;
  auto shared = std::make_shared<PocketTtsModelStore>(PocketTtsLanguage::english, root, PocketTtsPrecision::fp16,
                                                      PocketTtsModelPlacement::gpu);
  for (int i = 0; i < 4; ++i) {
    handles.push_back(korvello::spawnDetached(korvello::TaskPriority::medium, [shared]() -> Task<std::int64_t> {
      co_await shared->loadIfNeeded();
      const PocketTtsVoiceData voice = co_await shared->voiceData("alba");
      co_return static_cast<std::int64_t>(voice.cacheSnapshot->layers.size());
    }));
  }
  for (auto& handle : handles) {
    EXPECT_EQ(korvello::testing::blockingWait([&]() { return handle.value(); }), 6);
  }
  EXPECT_TRUE(korvello::testing::blockingWait([&]() { return shared->hasCondPrefill(); }));
  ModelHub::setOfflineMode(false);
}

// Sanitizer builds on a loaded machine are many times slower than alone;
// the limit only turns a hang into a failure.
template <class F>
auto contextThreadsWait(F fn) {
  return korvello::testing::blockingWait(std::move(fn), std::chrono::minutes(3));
}

// What one workload saw: its frames' latents and indices, or counts.
struct ContextThreadsAnswer {
  std::vector<std::vector<float>> samples;
  std::vector<std::int64_t> indices;
  std::int64_t batchFrames = 0;
  std::size_t batchBytes = 0;
  bool operator==(const ContextThreadsAnswer&) const = default;
};

Task<void> contextThreadsDrain(PocketTtsSynthesizer::FrameStream& frames, ContextThreadsAnswer& answer,
                               std::size_t limit) {
  while (answer.indices.size() < limit) {
    auto frame = co_await frames.next();
    if (!frame) break;
    answer.samples.push_back(std::move(frame->samples));
    answer.indices.push_back(frame->utteranceIndex.value_or(-1) * 1000 + frame->chunkIndex * 100 + frame->frameIndex);
  }
}

// A seeded session of `manager`, fed from the calling thread while a task drains it.
ContextThreadsAnswer contextThreadsSession(const std::shared_ptr<PocketTtsManager>& manager, std::uint64_t seed,
                                           const std::vector<std::string>& texts,
                                           std::vector<std::weak_ptr<PocketTtsSession>>& sessions,
                                           std::mutex& sessionsMutex) {
  auto session = contextThreadsWait([&] { return manager->makeSession(std::nullopt, 1.0f, seed); });
  {
    std::lock_guard lock(sessionsMutex);
    sessions.push_back(session);
  }
  auto frames = std::make_shared<PocketTtsSynthesizer::FrameStream>(session->frames());
  ContextThreadsAnswer answer;
  auto drain = korvello::spawnDetached(korvello::TaskPriority::medium, [frames, &answer]() -> Task<void> {
    co_await contextThreadsDrain(*frames, answer, SIZE_MAX);
  });
  for (const auto& text : texts) session->enqueue(text);
  session->finish();
  session.reset();
  contextThreadsWait([&] { return drain.value(); });
  return answer;
}

TEST(PocketTtsContextThreadsTest, ManagersSessionsAndAnEarlyDropAtOnce) {
  auto scratch = korvello::PrivateScratchDirectory::create("pocket-manager-threads");
  testing::HomeDirectoryOverride home(fs::path(scratch.path()) / "home");
  ModelHub::setOfflineMode(true);
  auto managed = [&](PocketTtsModelPlacement placement, const char* folder) {
    const fs::path root = fs::path(scratch.path()) / folder;
    // A voice late in the cache: speech ends after a dozen frames, which
    // keeps the sanitizer's run short.
    testing::writePocketTestPack(pocketTtsLanguageFolder(root, PocketTtsLanguage::english),
                                 {.placement = placement, .voices = {{"alba", 2, 170}}});
    auto manager = std::make_shared<PocketTtsManager>("alba", PocketTtsLanguage::english, root,
                                                      PocketTtsPrecision::fp16, placement);
    contextThreadsWait([&]() -> Task<void> {
      co_await manager->initialize();
      co_await testing::usePocketStandIns(manager->TEST_modelStore());
    });
    return manager;
  };
  auto gpu = managed(PocketTtsModelPlacement::gpu, "gpu");
  auto state = managed(PocketTtsModelPlacement::aneState, "state");
  // The stand-in models, held weakly: they go once no generation holds them.
  std::vector<std::weak_ptr<korvello::MLModel>> models;
  for (const auto& manager : {gpu, state}) {
    const auto parts = contextThreadsWait([&] { return manager->TEST_modelStore()->loadedParts(); });
    models.push_back(parts.mimiDecoderModel);
    models.push_back(parts.flowlmStepModel);
    if (parts.stateModels) models.push_back(parts.stateModels->generate);
  }

  std::mutex sessionsMutex;
  std::vector<std::weak_ptr<PocketTtsSession>> sessions;
  const std::vector<std::function<ContextThreadsAnswer()>> workloads = {
      [&] { return contextThreadsSession(gpu, 3, {"Hello world.", "Good day."}, sessions, sessionsMutex); },
      [&] { return contextThreadsSession(gpu, 4, {"One two three."}, sessions, sessionsMutex); },
      [&] {
        auto answer = contextThreadsSession(state, 5, {"Hello world."}, sessions, sessionsMutex);
        const auto batch = contextThreadsWait([&] { return state->synthesizeDetailed("Good day.", std::nullopt, 1.0f, true, 50); });
        answer.batchFrames = batch.frameCount;
        answer.batchBytes = batch.audio.size();
        return answer;
      },
      [&] {
        // The consumer takes three frames and drops the stream.
        ContextThreadsAnswer answer;
        contextThreadsWait([&]() -> Task<void> {
          auto frames = co_await gpu->synthesizeStreaming("Alpha beta gamma delta.", std::nullopt, 1.0f, 50);
          co_await contextThreadsDrain(frames, answer, 3);
        });
        answer.samples.clear();  // unseeded noise
        const auto batch = contextThreadsWait([&] { return gpu->synthesizeDetailed("Good day.", std::nullopt, 1.0f, true, 50); });
        answer.batchFrames = batch.frameCount;
        answer.batchBytes = batch.audio.size();
        return answer;
      },
  };
  std::vector<ContextThreadsAnswer> alone, together(workloads.size());
  for (const auto& workload : workloads) alone.push_back(workload());
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < workloads.size(); ++k) threads.emplace_back([&, k] { together[k] = workloads[k](); });
  for (auto& thread : threads) thread.join();
  // E = 197 − 170 − T frames, plus P + 2 after it.
  ASSERT_EQ(alone[0].indices.size(), 25u);
  EXPECT_EQ(alone[0].indices[11], 1000);  // the second text's first frame
  ASSERT_EQ(alone[1].indices.size(), 9u);
  ASSERT_EQ(alone[2].indices.size(), 11u);
  EXPECT_EQ(alone[2].batchFrames, 14);
  EXPECT_EQ(alone[3].indices, (std::vector<std::int64_t>{-1000, -999, -998}));
  EXPECT_EQ(alone[3].batchBytes, 14u * 1920u * 2u + 44u);
  for (std::size_t k = 0; k < workloads.size(); ++k) EXPECT_EQ(together[k], alone[k]) << "workload " << k;

  // Nothing runs on once the managers go: every session and every
  // generation's hold on the models ends. Nothing signals the last release
  // on a pool thread, so the test yields until it has happened.
  gpu.reset();
  state.reset();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  auto released = [&] {
    for (const auto& session : sessions) {
      if (!session.expired()) return false;
    }
    for (const auto& model : models) {
      if (!model.expired()) return false;
    }
    return true;
  };
  while (!released() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_TRUE(released());
  ModelHub::setOfflineMode(false);
}

}  // namespace
}  // namespace sondrel
