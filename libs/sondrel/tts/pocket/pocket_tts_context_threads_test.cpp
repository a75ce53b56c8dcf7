// Under the thread sanitizer: the synthesizer's store binding seen by the
// task that made it (across hops and in a spawned child) and by no other,
// and four stores loading and looking up voices at once.
#include <gtest/gtest.h>

#include <array>

#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/scratch_files.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/testing/home_directory_override.h"
#include "libs/sondrel/tts/pocket/pocket_tts_model_store.h"
#include "libs/sondrel/tts/pocket/pocket_tts_resource_layout.h"
#include "libs/sondrel/tts/pocket/pocket_tts_synthesizer_context.h"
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

}  // namespace
}  // namespace sondrel
