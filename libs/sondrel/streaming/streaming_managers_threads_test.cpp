/*
 * Feeds two streaming recognizers from several threads at once and checks that no samples are lost
 * or counted twice. Both managers load their models first, then each goes through the same feeding
 * helper, and its counters are read once finish() has returned. The expected totals depend on the
 * amount of audio alone, not on how the threads interleave.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/scratch_files.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/streaming/streaming_eou_asr_manager.h"
#include "libs/sondrel/streaming/streaming_nemotron_asr_manager.h"
#include "libs/sondrel/testing/streaming_test_models.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::Task;
using korvello::testing::blockingWait;

// Three threads append 24 buffers of 1280 samples while another keeps
// processing what is buffered; then finish() decodes the rest.
void streamingThreadsFeed(const std::shared_ptr<StreamingAsrManager>& manager) {
  // Atomic because the processor thread polls it while this thread clears it.
  std::atomic<bool> appending{true};
  std::thread processor([&] {
    while (appending.load()) blockingWait([&]() -> Task<void> { co_await manager->processBufferedAudio(); });
  });
  std::vector<std::thread> appenders;
  // 3 threads times 8 buffers times 1280 samples gives the 30720 samples that the expected counts
  // rest on.
  for (int t = 0; t < 3; ++t) {
    appenders.emplace_back([&] {
      for (int i = 0; i < 8; ++i) {
        blockingWait([&]() -> Task<void> {
          co_await manager->appendAudio(testing::monoBuffer(std::vector<float>(1280, 0.0f)));
        });
      }
    });
  }
  // The order matters: the appenders end first, so processing overlaps with all the appends; then
  // the flag lets the processor leave its loop. finish() runs only after both joins, when no other
  // thread touches the manager.
  for (auto& appender : appenders) appender.join();
  appending = false;
  processor.join();
  EXPECT_EQ(blockingWait([&]() -> Task<std::string> { co_return co_await manager->finish(); }), "");
}

TEST(StreamingManagersThreadsTest, AppendsFromOtherThreadsMeetChunkProcessing) {
  const fs::path standIns{KORVELLO_STREAMING_MODELS};
  const auto scratch = korvello::PrivateScratchDirectory::create("streaming-threads");
  // Offline mode is process-wide, so the earlier value is kept and put back once both models are
  // loaded.
  const bool wasOffline = ModelHub::offlineMode();
  ModelHub::setOfflineMode(true);
  korvello::MLModelConfiguration oneThread;
  oneThread.threadCount = 1;

  auto eou = std::make_shared<StreamingEouAsrManager>(oneThread, StreamingChunkSize::ms160);
  const fs::path eouFolder = testing::linkStandInFolder(standIns / "parakeet-eou-streaming" / "160ms",
                                                        fs::path(scratch.path()) / "eou");
  auto nemotron = std::make_shared<StreamingNemotronAsrManager>(oneThread, NemotronChunkSize::ms560);
  const fs::path nemotronFolder = testing::linkStandInFolder(standIns / "nemotron-streaming" / "560ms",
                                                             fs::path(scratch.path()) / "nemotron");
  blockingWait([&]() -> Task<void> {
    co_await eou->loadModels(eouFolder);
    co_await nemotron->loadModels(nemotronFolder);
  });
  ModelHub::setOfflineMode(wasOffline);

  // 30720 samples: 23 whole overlapping chunks and one padded rest.
  streamingThreadsFeed(eou);
  const auto eouAfter = blockingWait([&]() -> Task<StreamingEouAsrManager::TestState> { co_return co_await eou->TEST_state(); });
  EXPECT_EQ(eouAfter.processedChunks, 24);
  // Chunks of 2560 samples advance by 1280: (30720 - 2560) / 1280 + 1 = 23 whole ones, and the
  // padded rest makes 24. The total counts the advance of 1280 per chunk, not the chunk's full
  // length.
  EXPECT_EQ(eouAfter.totalSamplesProcessed, 24 * 1280);
  EXPECT_EQ(eouAfter.audioBuffer, 0u);

  // 30720 samples in chunks of 8960: three whole and one padded rest.
  streamingThreadsFeed(nemotron);
  const auto nemotronAfter =
      blockingWait([&]() -> Task<StreamingNemotronAsrManager::TestState> { co_return co_await nemotron->TEST_state(); });
  EXPECT_EQ(nemotronAfter.stream.processedChunks, 4);
  // A chunk of 8960 samples spans 7 encoder frames of 1280 samples. The fourth chunk holds just
  // 30720 - 3 * 8960 = 3840 real samples, yet padding makes it advance the base by a full 7.
  EXPECT_EQ(nemotronAfter.stream.absoluteFrameBase, 4 * 7);
  EXPECT_EQ(nemotronAfter.audioBuffer, 0u);
}

}  // namespace
}  // namespace sondrel
