/*
 * Drives the reader with a manual clock and a scripted probe, so the spacing of readings is
 * checked without real half-second waits. The test follows one poll from its first reading to its
 * cancellation, then takes a single reading from the same reader.
 */
#include "services/meeting_reminder/zoom_audio_input_activity_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "core/concurrency/main_actor.h"
#include "services/meeting_reminder/testing/fake_zoom_reminder_ports.h"

namespace korvello {
namespace {

TEST(ZoomAudioInputActivityReader, PollsEveryHalfSecondUntilStopped) {
  TestMainLoop loop;
  ManualClock clock;
  auto probe = std::make_shared<testing::FakeZoomAudioInputActivityProbe>(
      std::vector{ZoomAudioInputActivity::active, ZoomAudioInputActivity::unknown});
  std::atomic<int>& reads = probe->reads;
  ZoomAudioInputActivityReader reader(probe, clock);
  std::vector<ZoomAudioInputActivity> readings;
  auto polling = reader.poll([&](ZoomAudioInputActivity reading) { readings.push_back(reading); });
  // Waits for the sleeper as well as the reading: time advanced before the loop sleeps might not
  // count towards its 500 ms.
  ASSERT_TRUE(loop.runUntil([&] { return readings.size() == 1 && clock.sleeperCount() == 1; },
                            std::chrono::seconds(10)));
  clock.advance(std::chrono::milliseconds(499));
  loop.runUntilIdle();
  EXPECT_EQ(readings.size(), 1u);
  clock.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(loop.runUntil([&] { return readings.size() == 2 && clock.sleeperCount() == 1; },
                            std::chrono::seconds(10)));
  EXPECT_EQ(readings, (std::vector{ZoomAudioInputActivity::active, ZoomAudioInputActivity::unknown}));

  polling.reset();  // cancelled while asleep: no further reading
  ASSERT_TRUE(loop.runUntil([&] { return clock.sleeperCount() == 0; }, std::chrono::seconds(10)));
  clock.advance(std::chrono::seconds(5));
  loop.runUntilIdle();
  EXPECT_EQ(readings.size(), 2u);
  // `reads` counts probe calls, so 2 shows that the cancelled loop did not even take a reading and
  // drop it.
  EXPECT_EQ(reads.load(), 2);

  std::optional<ZoomAudioInputActivity> once;
  reader.read([&](ZoomAudioInputActivity reading) { once = reading; });
  ASSERT_TRUE(loop.runUntil([&] { return once.has_value(); }, std::chrono::seconds(10)));
  EXPECT_EQ(*once, ZoomAudioInputActivity::active);
}

}  // namespace
}  // namespace korvello
