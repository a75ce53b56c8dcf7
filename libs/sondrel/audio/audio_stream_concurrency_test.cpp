// Run again under the thread sanitizer: writers and a puller on one stream.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <set>
#include <thread>

#include "libs/sondrel/audio/audio_stream.h"

namespace sondrel {
namespace {

TEST(AudioStreamConcurrency, TwoWritersAndAPullerGetEveryChunkTimeExactlyOnce) {
  // 0.1 s chunks every 0.05 s, and room for everything written, so that no
  // sample is dropped and every chunk lies on the grid start + k × skip.
  constexpr double kStart = 3.0;
  constexpr double kSkip = 0.05;
  constexpr int kBlocksPerWriter = 60;
  constexpr std::size_t kBlock = 800;
  AudioStream stream(0.1, kSkip, kStart, AudioStreamChunkingStrategy::useFixedSkip,
                     AudioStreamStartupStrategy::waitForFullChunk, 16000, 7.0);

  std::atomic<int> writersDone{0};
  std::vector<double> pulled;
  std::thread puller([&] {
    for (;;) {
      const bool finished = writersDone.load() == 2;
      std::optional<AudioStreamChunk> chunk = stream.readChunkIfAvailable();
      if (chunk) {
        EXPECT_EQ(chunk->chunk.size(), 1600u);
        pulled.push_back(chunk->chunkStartTime);
      } else if (finished) {
        return;
      } else {
        std::this_thread::yield();
      }
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&] {
      const std::vector<float> block(kBlock, 0.25f);
      for (int b = 0; b < kBlocksPerWriter; ++b) stream.write(block);
      writersDone.fetch_add(1);
    });
  }
  for (auto& writer : writers) writer.join();
  puller.join();

  // 96,000 samples: (96,000 − 1,600) / 800 + 1 chunks.
  constexpr int kChunks = (2 * kBlocksPerWriter * static_cast<int>(kBlock) - 1600) / 800 + 1;
  ASSERT_EQ(pulled.size(), static_cast<std::size_t>(kChunks));
  std::set<long> steps;
  for (double time : pulled) {
    const long k = std::lround((time - kStart) / kSkip);
    EXPECT_NEAR(time, kStart + static_cast<double>(k) * kSkip, 1e-9);
    EXPECT_TRUE(steps.insert(k).second) << "chunk at step " << k << " delivered twice";
  }
  EXPECT_EQ(*steps.begin(), 0);
  EXPECT_EQ(*steps.rbegin(), kChunks - 1);
}

}  // namespace
}  // namespace sondrel
