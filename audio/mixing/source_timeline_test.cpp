/*
 * Checks the arithmetic that places source audio on the output timeline, and the queue that holds
 * it afterwards. The buffer and stamp helpers build timed input, so the cases can move the sample
 * clock and the host clock independently. SourceTimeline keeps state between calls, so the order
 * of the calls within a test is part of what it checks.
 */
#include "audio/mixing/source_timeline.h"

#include <gtest/gtest.h>

#include "audio/mixing/pending_frames.h"

namespace korvello {
namespace {

AudioPCMBuffer buffer(std::uint32_t frames, double rate = 48000) {
  auto b = *AudioPCMBuffer::create(AudioFormat::float32NonInterleaved(rate, 1), frames);
  b.setFrameLength(frames);
  return b;
}

// A clock left out keeps its valid flag unset, which is how SourceTimeline tells a missing time
// from time zero.
AudioTime stamp(std::optional<double> sampleTime, std::optional<double> hostSeconds, double rate = 48000) {
  AudioTime time;
  time.sampleRate = rate;
  if (sampleTime) {
    time.audioTimeStamp.sampleTime = *sampleTime;
    time.audioTimeStamp.flags |= AudioTimeStamp::sampleTimeValid;
  }
  if (hostSeconds) {
    // Host time is in nanoseconds here, matching the division by 1e9 in adjustment. The cast cuts
    // off less than one nanosecond, far below one frame.
    time.audioTimeStamp.hostTime = static_cast<std::uint64_t>(*hostSeconds * 1e9);
    time.audioTimeStamp.flags |= AudioTimeStamp::hostTimeValid;
  }
  return time;
}

TEST(FramesForSeconds, RoundsHalvesAwayAndIgnoresOneFrameOfJitter) {
  EXPECT_EQ(framesForSeconds(std::nullopt), std::nullopt);
  EXPECT_EQ(framesForSeconds(std::numeric_limits<double>::infinity()), std::nullopt);
  EXPECT_EQ(framesForSeconds(1e300), std::nullopt);
  EXPECT_EQ(framesForSeconds(1.0 / 48000), 0);
  EXPECT_EQ(framesForSeconds(-1.0 / 48000), 0);
  EXPECT_EQ(framesForSeconds(2.0 / 48000), 2);
  // Minus two and a half frames rounds away from zero to -3, which lies outside the one-frame
  // jitter window.
  EXPECT_EQ(framesForSeconds(-2.5 / 48000), -3);
  EXPECT_EQ(framesForSeconds(0.010), 480);
}

TEST(SourceTimeline, AdjustsBySampleClockThenHostClock) {
  const auto b = buffer(480);
  struct Case {
    const char* name;
    AudioTime first;
    AudioTime second;
    bool flagHost;
    std::optional<std::int64_t> expected;
  };
  // The first buffer covers 480 frames, or 10 ms, so one stamped 0 and 1.0 s ends at sample 480
  // and host 1.01 s. In the backwards cases the first ends at sample 1480, so a second start of
  // 900 gives -580 and one of 500 gives -980.
  const Case cases[] = {
      {"contiguous", stamp(0, 1.0), stamp(480, 1.01), false, 0},
      {"one frame late", stamp(0, 1.0), stamp(481, 1.01), false, 0},
      {"one frame early", stamp(0, 1.0), stamp(479, 1.01), false, 0},
      {"10 ms late", stamp(0, 1.0), stamp(960, 1.01), false, 480},
      {"rate change uses host offset", stamp(0, 1.0), stamp(480, 1.02, 48000.002), false, 480},
      {"rate change without host", stamp(0, std::nullopt), stamp(480, std::nullopt, 48000.002), false, std::nullopt},
      {"backwards uses non-negative host", stamp(1000, 1.0), stamp(1000, 1.02), false, 480},
      {"backwards with negative host keeps sample", stamp(1000, 1.0), stamp(900, 1.0), false, -580},
      {"backwards without host keeps sample", stamp(1000, std::nullopt), stamp(500, std::nullopt), false, -980},
      {"host only after discontinuity", stamp(0, 1.0), stamp(960, 1.01), true, 0},
      {"neither time valid", stamp(std::nullopt, std::nullopt), stamp(std::nullopt, std::nullopt), false,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SourceTimeline timeline;
    timeline.adjustment(b, c.first);
    // Set after the first adjustment, because that call would have cleared it.
    timeline.useHostTimeForNextAdjustment = c.flagHost;
    EXPECT_EQ(timeline.adjustment(b, c.second), c.expected) << c.name;
    EXPECT_FALSE(timeline.useHostTimeForNextAdjustment) << c.name;
  }

  // The flag holds for exactly one adjustment.
  SourceTimeline timeline;
  timeline.adjustment(b, stamp(0, 1.0));
  timeline.useHostTimeForNextAdjustment = true;
  EXPECT_EQ(timeline.adjustment(b, stamp(960, 1.01)), 0);
  // The flagged call still advanced the sample clock to 1440, so 1920 is 480 frames late by
  // samples. The host clock alone would give 0, which proves that the sample clock is back in use.
  EXPECT_EQ(timeline.adjustment(b, stamp(1920, 1.02)), 480);

  SourceTimeline untimed;
  untimed.adjustment(b, stamp(0, 1.0));
  EXPECT_EQ(untimed.adjustment(b, std::nullopt), std::nullopt);
  EXPECT_EQ(untimed.hostEndSeconds, std::nullopt);
}

TEST(SourceTimeline, PlacesGapsAndDropsOverlap) {
  SourceTimeline timeline;
  EXPECT_EQ(timeline.placement(480, 0, std::nullopt), (SourceTimeline::Placement{0, 0}));  // no time: at the end
  EXPECT_EQ(timeline.placement(480, 480, 0), (SourceTimeline::Placement{0, 0}));
  // The source ended at 960, and shifting by 480 starts the buffer at 1440, 480 frames past the
  // output end.
  EXPECT_EQ(timeline.placement(480, 960, 480), (SourceTimeline::Placement{480, 0}));
  EXPECT_EQ(timeline.sourceEndFrame, 1920);
  EXPECT_EQ(timeline.placement(480, 1920, -300), (SourceTimeline::Placement{0, 300}));
  EXPECT_EQ(timeline.sourceEndFrame, 2100);
  // The start is 2100 - 600 = 1500, which is 600 frames behind, but no more than the buffer's own
  // 480 can be dropped.
  EXPECT_EQ(timeline.placement(480, 2100, -600), (SourceTimeline::Placement{0, 480}));  // wholly in the past
  EXPECT_EQ(timeline.sourceEndFrame, 1980);
  // Adding 5 still fits in the integer, but leaves no room for 480 more frames, so the fallback is
  // taken.
  timeline.sourceEndFrame = std::numeric_limits<std::int64_t>::max() - 10;
  EXPECT_EQ(timeline.placement(480, 100, 5), (SourceTimeline::Placement{0, 0}));  // overflow falls back to the end
}

TEST(PendingFrames, QueuesGapsWithSamplesAndPadsWithSilence) {
  auto samples = [](std::initializer_list<float> values) {
    return SampleSlice<float>::all(std::make_shared<const std::vector<float>>(values));
  };
  PendingFrames<float> queue;
  queue.append(2, samples({}));
  EXPECT_EQ(queue.count(), 2);
  EXPECT_EQ(queue.trailingGap(), 2);
  queue.append(1, samples({1, 2, 3}));  // carries the whole gap of 3
  // The second argument skips the leading 9, so only 4 and 5 are queued.
  queue.append(0, SampleSlice<float>::all(std::make_shared<const std::vector<float>>(std::vector<float>{9, 4, 5}), 1));
  queue.append(2, samples({}));
  // The total is a gap of 3, then 3 samples, 2 samples and a trailing gap of 2.
  EXPECT_EQ(queue.count(), 10);
  EXPECT_EQ(queue.sampleCount(), 5);
  EXPECT_EQ(queue.popFrames(0), std::vector<float>{});
  EXPECT_EQ(queue.count(), 10);
  EXPECT_EQ(queue.popFrames(4), (std::vector<float>{0, 0, 0, 1}));
  EXPECT_EQ(queue.sampleCount(), 4);
  // Six frames remain, four samples and the gap of two; the last two zeros are padding.
  EXPECT_EQ(queue.popFrames(8), (std::vector<float>{2, 3, 4, 5, 0, 0, 0, 0}));
  EXPECT_EQ(queue.count(), 0);
  EXPECT_EQ(queue.trailingGap(), 0);

  PendingFrames<SystemFrame> system;
  system.append(0, SampleSlice<SystemFrame>::all(std::make_shared<const std::vector<SystemFrame>>(700, SystemFrame{1, 2})));
  const auto chunk = system.popFrames(1024);
  ASSERT_EQ(chunk.size(), 1024u);
  // Index 699 holds the last real frame; the 324 after it are silence.
  EXPECT_EQ(chunk[699], (SystemFrame{1, 2}));
  EXPECT_EQ(chunk[700], SystemFrame{});
  EXPECT_EQ(system.count(), 0);
}

}  // namespace
}  // namespace korvello
