// Several recognizers adopt one shared model set and seed their forced
// prefix at the same time: the shared models and tokenizer are only read,
// and every write goes to a recognizer's own state.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "libs/sondrel/streaming/multilingual/streaming_nemotron_multilingual_asr_manager.h"
#include "libs/sondrel/testing/multilingual_streaming_test_models.h"

namespace sondrel {
namespace {

// Four managers adopt the set concurrently with alternating languages, so state leaking from one
// to its neighbour would show up as the wrong last token.
TEST(SharedMultilingualModelsThreadsTest, FourAdoptersSeedAtOnceEachIntoItsOwnState) {
  std::string pattern = (std::filesystem::temp_directory_path() / "multilingual-threads-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  // mkdtemp replaces the X characters in place, so the path is taken only after the call.
  const std::filesystem::path folder = pattern;
  testing::composeMultilingualFolder(folder, {{"encoder", "encoder_stateful"}, {"decoder"}, {"joint"}});
  const auto shared = korvello::testing::blockingWait(
      [&] { return StreamingNemotronMultilingualAsrManager::preloadShared(folder); });
  // The folder is gone before anyone adopts the set, so the recognizers must manage with the
  // objects already loaded.
  std::filesystem::remove_all(folder);

  std::vector<std::shared_ptr<StreamingNemotronMultilingualAsrManager>> managers;
  for (int i = 0; i < 4; ++i) managers.push_back(StreamingNemotronMultilingualAsrManager::make());
  std::vector<korvello::TaskHandle<void>> runs;
  for (std::size_t i = 0; i < managers.size(); ++i) {
    // Each task captures its own manager and index by value, so no task depends on the loop
    // variable.
    runs.push_back(korvello::spawn(korvello::TaskPriority::medium, [manager = managers[i], shared, i]() -> korvello::Task<void> {
      co_await manager->loadFromShared(shared);
      co_await manager->setForcedPrefix(true);
      co_await manager->setLanguage(i % 2 == 0 ? "de" : "en");
    }));
  }
  // All runs are finished before any fields are read.
  for (auto& run : runs) korvello::testing::blockingWait([&] { return run.value(); });
  for (std::size_t i = 0; i < managers.size(); ++i) {
    const auto fields = korvello::testing::blockingWait([&] { return managers[i]->TEST_fields(); });
    // Managers 0 and 2 use "de" and expect 22; 1 and 3 use "en" and expect 23.
    EXPECT_EQ(fields.lastToken, i % 2 == 0 ? 22 : 23) << i;
    EXPECT_EQ(fields.hState->floatValue(0), 1.0f) << i;
    // Compares pointers: every manager holds the very encoder object of the shared set, not a
    // copy.
    EXPECT_EQ(fields.encoder, shared.encoder) << i;
  }
}

}  // namespace
}  // namespace sondrel
