// The Sortformer diarizers under concurrent callers (run under the thread sanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "libs/sondrel/diarization/sortformer/offline_sortformer_diarizer.h"
#include "libs/sondrel/diarization/sortformer/sortformer_diarizer.h"
#include "libs/sondrel/testing/sortformer_test_models.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;

// On one thread each: the model runtime's own worker pool is not ours to check.
std::shared_ptr<korvello::MLModel> threadsStandIn(const char* name) {
  korvello::MLModelConfiguration single;
  single.threadCount = 1;
  return korvello::MLModel::load(fs::path(KORVELLO_SORTFORMER_MODELS) / "sortformer/v3/fp16" / name, single);
}

// One thread streams while two readers, one of them on the test's own thread, poll the timeline,
// the state and the frame count.
TEST(SortformerThreads, ReadersWhileOneThreadStreams) {
  SortformerDiarizer diarizer;
  diarizer.initialize(SortformerModels(SortformerConfig::defaultPreset(),
                                       threadsStandIn("Sortformer_v2.1.mlmodelc"), 0));
  const std::vector<float> audio = testing::sortformerToneAudio({{0, 1.5}, {1, 1.5}, {2, 1.0}});
  std::atomic<bool> done{false};
  std::int64_t lastSeen = 0;
  std::jthread streamer([&] {
    // The last piece may be shorter than 4000 samples.
    for (std::size_t at = 0; at < audio.size(); at += 4000) {
      (void)diarizer.process(std::span<const float>(audio).subspan(at, std::min<std::size_t>(4000, audio.size() - at)),
                             std::nullopt);
    }
    (void)diarizer.finalizeSession();
    // Set after the session is finalized, so the readers overlap with that step too.
    done = true;
  });
  const auto reader = [&] {
    std::int64_t frames = 0;
    while (!done) {
      for (const auto& [slot, speaker] : diarizer.timeline()->speakers()) (void)speaker->finalizedSegments();
      (void)diarizer.state().fifoLength;
      const std::int64_t now = diarizer.numFramesProcessed();
      EXPECT_GE(now, frames);  // never goes back within the session
      frames = now;
    }
    return frames;
  };
  std::jthread second([&] { (void)reader(); });
  lastSeen = reader();
  streamer.join();
  second.join();
  // Only an upper bound: a reader may leave its loop before it has seen the final count, or
  // without reading at all.
  EXPECT_LE(lastSeen, 51);  // 401 mel frames: ceil(401 / 8)
  // Exact, because the streamer has been joined.
  EXPECT_EQ(diarizer.numFramesProcessed(), 51);
}

// Two recordings run on one diarizer while a third thread installs the same model again. Whichever
// bundle a recording gets, the predictions must agree.
TEST(SortformerThreads, OfflineRecordingsSerializeWhileABundleLands) {
  const char* model = "SortformerOffline_v2.1.mlmodelc";
  OfflineSortformerDiarizer diarizer;
  diarizer.initialize(OfflineSortformerModels({}, threadsStandIn(model), 0));
  const std::vector<float> audio = testing::sortformerToneAudio({{0, 2.0}, {std::nullopt, 1.0}, {3, 2.0}});
  // Each thread writes its own element, and they are read only after the joins, so the array needs
  // no lock.
  std::shared_ptr<DiarizerTimeline> results[2];
  std::jthread first([&] { results[0] = diarizer.processComplete(audio); });
  std::jthread second([&] { results[1] = diarizer.processComplete(audio); });
  std::jthread installer([&] { diarizer.initialize(OfflineSortformerModels({}, threadsStandIn(model), 0)); });
  first.join();
  second.join();
  installer.join();
  ASSERT_TRUE(results[0] && results[1]);
  EXPECT_EQ(results[0]->finalizedPredictions(), results[1]->finalizedPredictions());
  EXPECT_TRUE(diarizer.isAvailable());
}

}  // namespace
}  // namespace sondrel
