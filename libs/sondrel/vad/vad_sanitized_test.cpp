// Run again under the sanitizers: independent streams on one Silero manager
// (thread sanitizer), and FSMN windows that give too few frames to advance
// (address sanitizer).
#include <gtest/gtest.h>

#include <thread>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/scratch_files.h"
#include "libs/sondrel/testing/vad_test_models.h"
#include "libs/sondrel/vad/fsmn_vad_manager.h"
#include "libs/sondrel/vad/vad_manager.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::Task;
using korvello::testing::blockingWait;

// Stream s's chunk i starts with a level that rises and falls with i.
std::vector<float> sanitizedStreamChunk(int stream, int chunk) {
  // Each cycle of 12 chunks has 5 loud and 7 quiet ones, and each stream enters it 3 chunks
  // further on. Stream 0 is loud in chunks 0 to 4 and 12 to 16, while stream 3 begins at phase 9
  // and is first loud in chunk 3.
  const int phase = (chunk + 3 * stream) % 12;
  // The lengths differ too, from 1,024 samples for stream 0 to 2,560 for stream 3. Even the
  // shortest stream is loud for 5,120 samples (0.32 s) and then quiet for 7,168 (0.448 s).
  return std::vector<float>(1024 + 512 * stream, phase < 5 ? 0.95f : 0.05f);
}

std::vector<VadStreamResult> runSanitizedStream(const std::shared_ptr<VadManager>& vad, int stream) {
  std::vector<VadStreamResult> results;
  VadStreamState state = VadManager::makeStreamState();
  for (int chunk = 0; chunk < 24; ++chunk) {
    // Chunks of one stream must run in order, since each needs the state the previous one
    // returned. Blocking on each call ensures that, so calls overlap only between streams.
    results.push_back(blockingWait([&]() -> Task<VadStreamResult> {
      co_return co_await vad->processStreamingChunk(sanitizedStreamChunk(stream, chunk), state,
                                                    VadSegmentationConfig(0.15, 0.3), false, 0);
    }));
    state = results.back().state;
  }
  return results;
}

TEST(VadSanitized, FourStreamsOnOneManagerEachGiveWhatTheyGiveAlone) {
  const auto scratch = korvello::PrivateScratchDirectory::create("sondrel-vad-streams");
  const fs::path folder = fs::path(scratch.path()) / "silero.mlmodelc";
  korvello::testing::writeCompiledModel(folder, testing::sileroStandIn());
  korvello::MLModelConfiguration configuration;
  configuration.threadCount = 1;
  const auto vad =
      std::make_shared<VadManager>(VadConfig::defaultConfig(), korvello::MLModel::load(folder, configuration));

  std::vector<std::vector<VadStreamResult>> alone;
  // The reference runs use the same manager, one stream after another, before any thread starts.
  // Anything a stream left behind in the manager would also show up as a difference later.
  for (int stream = 0; stream < 4; ++stream) alone.push_back(runSanitizedStream(vad, stream));
  // Sized before the threads start, so each thread assigns to its own element and the outer vector
  // never reallocates under them.
  std::vector<std::vector<VadStreamResult>> together(4);
  std::vector<std::thread> threads;
  for (int stream = 0; stream < 4; ++stream) {
    // stream is captured by value because the loop changes it while threads run. The other
    // captures are references, valid because the threads are joined before the locals go away.
    threads.emplace_back([&, stream] { together[stream] = runSanitizedStream(vad, stream); });
  }
  for (auto& thread : threads) thread.join();

  for (int stream = 0; stream < 4; ++stream) {
    SCOPED_TRACE(stream);
    ASSERT_EQ(together[stream].size(), alone[stream].size());
    int events = 0;
    for (std::size_t i = 0; i < alone[stream].size(); ++i) {
      // Comparison is exact, floats included: sharing the manager's pooled inputs must not change
      // a single value.
      EXPECT_EQ(together[stream][i].state, alone[stream][i].state) << i;
      EXPECT_EQ(together[stream][i].event, alone[stream][i].event) << i;
      EXPECT_EQ(together[stream][i].probability, alone[stream][i].probability) << i;
      events += alone[stream][i].event ? 1 : 0;
    }
    // Two streams with no events would also compare equal. Requiring two events makes sure each
    // stream really went into speech and out again.
    EXPECT_GE(events, 2);
  }
}

TEST(VadSanitized, AWindowOfOneFrameEndsScoringInsteadOfReadingBeforeTheAudio) {
  const auto scratch = korvello::PrivateScratchDirectory::create("sondrel-fsmn-window");
  const fs::path models = fs::path(scratch.path()) / "fsmn-vad";
  testing::FsmnPreprocessorStandIn oneFrame;
  oneFrame.end = 1;
  korvello::testing::writeCompiledModel(models / "FsmnVadPreprocessor.mlmodelc",
                                        testing::fsmnPreprocessorStandIn(oneFrame));
  korvello::testing::writeCompiledModel(models / "FsmnVad.mlmodelc", testing::fsmnScorerStandIn());
  const auto fsmn = std::make_shared<FsmnVadManager>(FsmnVadModels::load(models));
  // Longer than one window: the next start would be (1 − 2) × 160.
  std::vector<float> audio(FsmnVadManager::windowSamples + 1000, 0.0f);
  // 3/32768 is exact in a float, and multiplied by 32,768 it gives the 3.0 expected as the only
  // score.
  audio[0] = 3.0f / 32768.0f;
  const std::vector<float> scores =
      blockingWait([&]() -> Task<std::vector<float>> { co_return co_await fsmn->scoreFrames(audio); });
  // Scoring keeps the one frame it got and stops, leaving the rest of the audio without scores.
  EXPECT_EQ(scores, std::vector<float>{3.0f});
}

}  // namespace
}  // namespace sondrel
