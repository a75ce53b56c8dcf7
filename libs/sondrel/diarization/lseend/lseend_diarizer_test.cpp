#include "libs/sondrel/diarization/lseend/lseend_diarizer.h"

#include <gtest/gtest.h>

#include "libs/sondrel/diarization/lseend/lseend_error.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<const LSEENDModel> lseendSharedCounter() {
  static const auto model = std::make_shared<const LSEENDModel>(
      fs::path(KORVELLO_LSEEND_MODELS) / "counter" / "ls_eend_counter.mlmodelc", korvello::MLComputeUnits::cpuOnly);
  return model;
}

// 8,048 samples at 8 kHz make the first chunk, every further 8,000 one more.
std::vector<float> lseendChunksOfAudio(std::int64_t chunks) {
  return std::vector<float>(static_cast<std::size_t>(8048 + 8000 * (chunks - 1)), 0.01f);
}

// The counter's rows of chunk k (k predictions before it) from row `first`.
std::vector<float> lseendCounterChunk(int k, int first) {
  std::vector<float> rows;
  for (int r = first; r < 10; ++r) {
    for (int s = 0; s < 4; ++s) rows.push_back(1000.0f * static_cast<float>(k) + 10.0f * r + s + 1);
  }
  return rows;
}

bool lseendNotInitialized(const std::function<void()>& call) {
  try {
    call();
  } catch (const LSEENDError& e) {
    return e.errorCase() == LSEENDError::Case::notInitialized && std::string(e.what()) == "notInitialized";
  }
  return false;
}

TEST(LSEENDDiarizerTest, EveryChunkGoesToTheTimelineAfterTheSessionsWarmUp) {
  LSEENDDiarizer diarizer(lseendSharedCounter());
  EXPECT_FALSE(diarizer.process());
  EXPECT_EQ(diarizer.numFramesProcessed(), 0);

  diarizer.addAudio(lseendChunksOfAudio(3), std::nullopt);
  const auto update = diarizer.process();
  ASSERT_TRUE(update);
  std::vector<float> expected = lseendCounterChunk(0, 2);
  for (int k = 1; k < 3; ++k) {
    const auto chunk = lseendCounterChunk(k, 0);
    expected.insert(expected.end(), chunk.begin(), chunk.end());
  }
  EXPECT_EQ(diarizer.timeline()->finalizedPredictions(), expected);
  EXPECT_EQ(diarizer.numFramesProcessed(), 28);
  EXPECT_EQ(diarizer.framesFedToModel(), 30);

  // A new session drops its first two frames again; the model state goes on from zero.
  diarizer.reset();
  EXPECT_EQ(diarizer.numFramesProcessed(), 0);
  diarizer.addAudio(lseendChunksOfAudio(1), std::nullopt);
  ASSERT_TRUE(diarizer.process());
  EXPECT_EQ(diarizer.timeline()->finalizedPredictions(), lseendCounterChunk(0, 2));
}

TEST(LSEENDDiarizerTest, FinalizationHappensOnceAndAudioIsStillAccepted) {
  LSEENDDiarizer diarizer(lseendSharedCounter());
  diarizer.addAudio(lseendChunksOfAudio(1), std::nullopt);
  EXPECT_TRUE(diarizer.finalizeSession());
  const std::int64_t frames = diarizer.numFramesProcessed();
  EXPECT_GT(frames, 8);
  EXPECT_FALSE(diarizer.finalizeSession());
  diarizer.addAudio(std::vector<float>(8000, 0.01f), std::nullopt);
  EXPECT_GT(diarizer.session()->readyChunks(), 0);
  EXPECT_TRUE(diarizer.process());
  EXPECT_GT(diarizer.numFramesProcessed(), frames);
}

TEST(LSEENDDiarizerTest, WithoutAModelOnlyEmptyAudioIsAccepted) {
  LSEENDDiarizer empty;
  EXPECT_EQ(empty.timeline()->config().numSpeakers, 1);
  EXPECT_EQ(empty.timeline()->config().frameDurationSeconds, 0.1f);
  EXPECT_NO_THROW(empty.addAudio({}, std::nullopt));
  EXPECT_TRUE(lseendNotInitialized([&] { empty.addAudio(std::vector<float>{0.5f}, std::nullopt); }));
  EXPECT_TRUE(lseendNotInitialized([&] { (void)empty.process(); }));
  EXPECT_TRUE(lseendNotInitialized([&] { (void)empty.enrollSpeaker(std::vector<float>(8000), std::nullopt, "A", false); }));

  LSEENDDiarizer diarizer(lseendSharedCounter());
  diarizer.addAudio(lseendChunksOfAudio(2), std::nullopt);
  ASSERT_TRUE(diarizer.process());
  const auto timeline = diarizer.timeline();
  const auto segments = timeline->hasSegments();
  diarizer.cleanup();
  EXPECT_FALSE(diarizer.isAvailable());
  EXPECT_FALSE(diarizer.targetSampleRate() || diarizer.modelFrameHz() || diarizer.numSpeakers());
  EXPECT_EQ(diarizer.timeline(), timeline);
  EXPECT_EQ(timeline->hasSegments(), segments);
  EXPECT_EQ(timeline->numFinalizedFrames(), 18);
  EXPECT_TRUE(lseendNotInitialized([&] { (void)diarizer.process(); }));
}

TEST(LSEENDDiarizerTest, TheModelDecidesSlotsAndFrameDuration) {
  auto config = DiarizerTimelineConfig::defaultPreset(8, 0.08f);
  config.onsetThreshold = 0.7f;
  LSEENDDiarizer diarizer(lseendSharedCounter(), config);
  EXPECT_EQ(diarizer.timeline()->config().numSpeakers, 4);
  EXPECT_EQ(diarizer.timeline()->config().frameDurationSeconds, 0.1f);
  EXPECT_EQ(diarizer.timeline()->config().onsetThreshold, 0.7f);
  EXPECT_EQ(diarizer.targetSampleRate(), 8000);
  EXPECT_EQ(diarizer.numSpeakers(), 4);
  EXPECT_DOUBLE_EQ(*diarizer.modelFrameHz(), 1.0 / static_cast<double>(0.1f));

  LSEENDDiarizer later;
  later.initialize(lseendSharedCounter());
  EXPECT_TRUE(later.isAvailable());
  EXPECT_EQ(later.timeline()->config().numSpeakers, 4);
}

TEST(LSEENDDiarizerTest, AWholeRecordingReportsProgressPerChunk) {
  LSEENDDiarizer diarizer(lseendSharedCounter());
  std::vector<std::array<std::int64_t, 3>> progress;
  diarizer.processComplete(std::vector<float>(24000, 0.01f), 8000.0, std::nullopt, true,
                           [&](std::int64_t done, std::int64_t total, std::int64_t chunks) {
                             progress.push_back({done, total, chunks});
                           });
  EXPECT_EQ(progress, (std::vector<std::array<std::int64_t, 3>>{
                          {8000, 32000, 1}, {16000, 32000, 2}, {24000, 32000, 3}, {32000, 32000, 4}}));
  EXPECT_EQ(diarizer.numFramesProcessed(), 38);
  EXPECT_FALSE(diarizer.finalizeSession());
}

}  // namespace

}  // namespace sondrel
