// Readers of the timeline's shared speakers while one thread feeds it.
// Runs under the thread sanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "libs/sondrel/diarization/timeline/diarizer_timeline.h"

namespace sondrel {
namespace {

// Four readers copy the speaker map and query its speakers while this thread adds predictions. A
// speaker must report the index of the slot it is filed under at any moment.
TEST(DiarizerTimelineThreads, ReadersSeeWholeSpeakersWhileChunksArrive) {
  DiarizerTimeline timeline(DiarizerTimelineConfig::defaultPreset(2, 0.08f));
  std::atomic<bool> done = false;
  std::atomic<std::int64_t> observed = 0;
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        for (const auto& [slot, speaker] : timeline.speakers()) {
          const DiarizerSpeaker::Snapshot snapshot = speaker->takeSnapshot();
          EXPECT_EQ(snapshot.index, slot);
          observed += speaker->segmentCount() >= 0 ? 1 : 0;
        }
        (void)timeline.hasSegments();
      }
    });
  }
  for (int chunk = 0; chunk < 1000; ++chunk) {
    // Slot 0 speaks in even chunks and slot 1 in odd ones, two frames at a time, so 1000 chunks
    // give 2000 frames and 500 separate runs for slot 0.
    const float on = chunk % 2 == 0 ? 0.9f : 0.1f;
    (void)timeline.addPredictions({on, 1 - on, on, 1 - on}, {on, on});
  }
  // Must precede the joins, since the readers loop until they see it.
  done = true;
  for (auto& reader : readers) reader.join();
  const auto speakers = timeline.speakers();
  ASSERT_EQ(speakers.size(), 2u);
  EXPECT_EQ(speakers.at(0)->finalizedSegmentCount(), 500);
  EXPECT_EQ(timeline.numFinalizedFrames(), 2000);
}

}  // namespace
}  // namespace sondrel
