// Where threads meet in the unified recognizers: two transcriptions on one
// offline manager, and a streaming manager fed from one thread while
// another processes.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/concurrency/testing/blocking_wait.h"
#include "libs/sondrel/streaming/streaming_unified_asr_manager.h"
#include "libs/sondrel/streaming/tokenizer.h"
#include "libs/sondrel/streaming/unified_asr_manager.h"
#include "libs/sondrel/testing/coded_audio.h"

namespace sondrel {
namespace {

// Sanitizer builds on a loaded machine run these calls many times slower
// than alone; the limit only turns a hang into a failure.
template <class F>
auto unifiedThreadsWait(F fn) {
  return korvello::testing::blockingWait(std::move(fn), std::chrono::minutes(3));
}

using korvello::Task;

const std::filesystem::path& unifiedThreadsModels() {
  static const std::filesystem::path folder = std::filesystem::path(KORVELLO_UNIFIED_MODELS) / "parakeet-unified";
  return folder;
}

// Words every 11 frames from `firstCode` on, and their text.
std::pair<std::vector<float>, std::string> unifiedThreadsWords(int frames, int firstCode) {
  // Both statics are built once, on the first call, and reused by later ones. The tests here call
  // this function before they start a second thread.
  static const testing::ToneTable table = testing::loadToneTable(std::filesystem::path(KORVELLO_UNIFIED_MODELS));
  static const Tokenizer tokenizer(unifiedThreadsModels() / "vocab.json");
  std::vector<int> codes(static_cast<std::size_t>(frames), testing::kCodedSilence);
  std::vector<std::int64_t> ids;
  int code = firstCode;
  // The first word is at frame 4, and the last leaves at least two silent frames after it. With 90
  // frames the words are at 4, 15, and so on up to 81, eight in all.
  for (int f = 4; f + 2 < frames; f += 11) {
    codes[static_cast<std::size_t>(f)] = code;
    // A word's token id is its code plus one, so codes 0 to 15 become ids 1 to 16 before the code
    // wraps to 0.
    ids.push_back(1 + code);
    code = (code + 1) % 16;
  }
  return {testing::codedFrames(table, codes, 1280), tokenizer.decode(ids)};
}

TEST(UnifiedThreadsTest, TwoTranscriptionsInterleaveOnOneOfflineManager) {
  auto manager = std::make_shared<UnifiedAsrManager>(std::nullopt, UnifiedConfig::standard(13, 13),
                                                     UnifiedEncoderPrecision::int8);
  unifiedThreadsWait([&]() -> Task<void> { co_await manager->loadModels(unifiedThreadsModels()); });
  const auto first = unifiedThreadsWords(200, 0);   // two windows each
  // Starting at code 7 makes this text differ from the first at every word, so state leaking
  // between the two transcriptions would show up in the comparison.
  const auto second = unifiedThreadsWords(200, 7);
  std::string firstText;
  std::string secondText;
  std::thread other([&] {
    secondText = unifiedThreadsWait([&]() -> Task<std::string> { co_return co_await manager->transcribe(second.first); });
  });
  firstText = unifiedThreadsWait([&]() -> Task<std::string> { co_return co_await manager->transcribe(first.first); });
  // The join must come before `secondText` is read, since the other thread writes it without a
  // lock.
  other.join();
  EXPECT_EQ(firstText, first.second);
  EXPECT_EQ(secondText, second.second);
}

TEST(UnifiedThreadsTest, AStreamFedFromOneThreadAndProcessedFromAnotherGivesItsWords) {
  auto manager = std::make_shared<StreamingUnifiedAsrManager>(std::nullopt, UnifiedConfig::standard(7, 7),
                                                              UnifiedEncoderPrecision::int8);
  unifiedThreadsWait([&]() -> Task<void> { co_await manager->loadModels(unifiedThreadsModels()); });
  const auto words = unifiedThreadsWords(90, 3);
  std::atomic<bool> fed = false;
  std::atomic<int> appended = 0;
  std::thread producer([&] {
    // Sends pieces of 3000 samples and then the remainder: 7000 samples would go as 3000, 3000 and
    // 1000. As 3000 is no multiple of 1280, pieces may end inside a frame.
    for (std::size_t sent = 0; sent < words.first.size(); sent += 3000) {
      const std::size_t count = std::min<std::size_t>(3000, words.first.size() - sent);
      auto buffer = korvello::AudioPCMBuffer::create(korvello::AudioFormat::float32NonInterleaved(16000, 1),
                                                     static_cast<std::uint32_t>(count));
      buffer->setFrameLength(static_cast<std::uint32_t>(count));
      std::copy_n(words.first.begin() + static_cast<std::ptrdiff_t>(sent), count, buffer->floatChannelData()[0]);
      unifiedThreadsWait([&]() -> Task<void> { co_await manager->appendAudio(std::move(*buffer)); });
      // Counted only after the append finished, so a count the other thread sees stands for audio
      // the manager already took.
      ++appended;
    }
    fed = true;
  });
  // Processes whenever a buffer arrived, while the producer goes on.
  int processedAt = 0;
  while (!fed.load()) {
    if (appended.load() == processedAt) {
      std::this_thread::yield();
      continue;
    }
    // The count is read before processing. A buffer that arrives meanwhile leaves the counts
    // unequal and causes another round, while several waiting buffers share one round.
    processedAt = appended.load();
    unifiedThreadsWait([&]() -> Task<void> { co_await manager->processBufferedAudio(); });
  }
  producer.join();
  // The loop may end before the last buffers were processed, so `finish` has to bring out their
  // words too.
  EXPECT_EQ(unifiedThreadsWait([&]() -> Task<std::string> { co_return co_await manager->finish(); }), words.second);
}

}  // namespace
}  // namespace sondrel
