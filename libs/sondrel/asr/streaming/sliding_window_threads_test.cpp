// Where threads meet in live recognition: an audio producer thread feeding
// the recognizer, and concurrent callers of the session.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/concurrency/testing/blocking_wait.h"
#include "libs/sondrel/asr/models/asr_models.h"
#include "libs/sondrel/asr/streaming/sliding_window_asr_manager.h"
#include "libs/sondrel/asr/streaming/sliding_window_asr_session.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/hub/repo.h"
#include "libs/sondrel/testing/log_capture.h"
#include "libs/sondrel/testing/scripted_asr_manager.h"

namespace sondrel {
namespace {

using korvello::Task;
using korvello::testing::blockingWait;

// Both tests get their folder here, so offline mode is already set before either of them loads
// models.
std::filesystem::path slidingThreadsModelFolder() {
  ModelHub::setOfflineMode(true);
  return std::filesystem::path(KORVELLO_PARAKEET_MODELS) / folderName(Repo::parakeetV3);
}

TEST(SlidingWindowThreadsTest, AProducerThreadFeedsTheWindows) {
  const auto folder = slidingThreadsModelFolder();
  const AsrModels models = blockingWait([folder]() -> Task<AsrModels> {
    Task<AsrModels> loading = AsrModels::load(folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
    co_return co_await std::move(loading);
  });
  const auto config = SlidingWindowAsrConfig::defaultConfig();
  // One scripted manager stands in for the real recognizer, and the factory lambda below returns
  // it whatever config it is given, so every window's call is recorded in one place.
  auto scripted = std::make_shared<testing::ScriptedAsrManager>(config.asrConfig());
  // The hold on call 0 is placed before any audio flows, so the first window cannot slip past
  // before the test is waiting for it.
  auto first = scripted->holdAt(0);
  auto recognizer = SlidingWindowAsrManager::make(config);
  blockingWait([&]() -> Task<void> {
    Task<void> loading = recognizer->loadModels(models, [scripted](ASRConfig) { return scripted; });
    co_await std::move(loading);
    co_await recognizer->startStreaming(AudioSource::microphone);
  });
  // The thread captures its own shared_ptr to the recognizer. It sends 350 buffers of 1600
  // samples, 560000 in all.
  std::thread producer([recognizer] {
    for (std::int64_t at = 0; at < 560000; at += 1600) {
      const auto samples = testing::slidingStreamSamples(at, 1600);
      auto buffer = korvello::AudioPCMBuffer::create(korvello::AudioFormat::float32NonInterleaved(16000, 1), 1600);
      buffer->setFrameLength(1600);
      std::copy(samples.begin(), samples.end(), buffer->floatChannelData()[0]);
      recognizer->streamAudio(std::move(*buffer));
    }
  });
  // Waiting for the held call to start means calls() already has an entry 0 to read, while the
  // producer may still be streaming. The 208000 samples expected below equal 130 of its buffers.
  ASSERT_TRUE(first->started.wait());
  // The first window came once its right context was complete.
  EXPECT_EQ(scripted->calls().at(0).nonZeroSamples, 208000);
  first->release();
  // Joining before finish() ensures that all the audio has been handed over, so the last windows
  // do not depend on thread timing.
  producer.join();
  blockingWait([&]() -> Task<std::string> { co_return co_await recognizer->finish(); });
  std::vector<std::int64_t> starts;
  // A call without a window start becomes -1, which fails the comparison instead of throwing.
  for (const auto& call : scripted->calls()) starts.push_back(call.windowStart.value_or(-1));
  // The second window starts 144000 samples after the first, and later ones follow at steps of
  // 176000. The last start, 496000, leaves 64000 samples up to the end of the stream.
  EXPECT_EQ(starts, (std::vector<std::int64_t>{0, 144000, 320000, 496000}));
}

TEST(SlidingWindowThreadsTest, ConcurrentCreationsForOneSourceMakeOneRecognizer) {
  testing::LogCapture log;
  auto session = SlidingWindowAsrSession::make(slidingThreadsModelFolder());
  // The vector has its full size before any thread starts, so each caller writes its own slot and
  // nothing is reallocated under them.
  std::vector<std::shared_ptr<SlidingWindowAsrManager>> made(8);
  std::vector<std::thread> callers;
  for (std::size_t i = 0; i < made.size(); ++i) {
    // The index is captured by value because the loop changes it while earlier threads may still
    // be running.
    callers.emplace_back([&, i] {
      made[i] = blockingWait([&]() -> Task<std::shared_ptr<SlidingWindowAsrManager>> {
        // Coroutine rule: named await.
        auto creating = session->createStream(AudioSource::system, SlidingWindowAsrConfig::defaultConfig());
        co_return co_await std::move(creating);
      });
    });
  }
  // Every slot is written once the joins return, so the results can be read without a lock.
  for (auto& caller : callers) caller.join();
  for (const auto& recognizer : made) EXPECT_EQ(recognizer, made[0]);
  const auto lines = log.lines("SlidingWindowSession");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "INFO Loading ASR models for session..."), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "INFO Creating new stream for source: system"), 1);
  // Of the eight callers one creates the stream and the other seven are handed the existing one.
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "WARN Stream already exists for source: system. Returning existing stream."),
            7);
  blockingWait([&]() -> Task<void> { co_await session->cleanup(); });
}

}  // namespace
}  // namespace sondrel
