// The music timeline: kept and joined ranges of hand-worked classifications,
// the failures, the entirely-music test with its snap, the mapping of joined
// times, and seeded random classifications for the range invariants.
#include "transcription/lomarind/music_timeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <random>

namespace korvello {
namespace {

using Range = MusicTimeline::FrameRange;
using Ranges = std::vector<Range>;
using TimelineWindow = MusicTimeline::Window;
using TimelineCase = MusicTimeline::Failure::Case;

// Whispering stays at 0, so speech alone decides whether such a window counts as free of speech.
TimelineWindow musicWindow(double start, double duration, double music = 1.0, double speech = 0.0) {
  return {start, duration, music, speech, 0.0};
}

// Returns the case of the Failure the action throws; any other exception passes through to the
// test.
TimelineCase timelineFailure(const std::function<void()>& action) {
  try {
    action();
  } catch (const MusicTimeline::Failure& failure) {
    return failure.errorCase();
  }
  // Marks the test failed even where the caller expects invalidAudio, the value returned below
  // merely to satisfy the signature.
  ADD_FAILURE() << "no failure";
  return TimelineCase::invalidAudio;
}

TEST(MusicTimelineTest, KeptAndJoinedRangesOfWorkedClassifications) {
  struct TimelineRow {
    const char* name;
    std::int64_t frames;
    std::vector<TimelineWindow> windows;
    Ranges kept;
  };
  // Cuts follow from the ticks: music from 5 to 10 s is ticks 500 to 1000, cut from 530 * 160 =
  // 84,800 to 970 * 160 = 155,200. The 1.99 s row is 199 ticks, one short of a run. Speech from
  // 1.5 to 2.5 s has a mean of 0.25 and splits 4 s of music into two runs of 150 ticks, both too
  // short to cut.
  const TimelineRow rows[] = {
      {"no windows", 160000, {}, {{0, 160000}}},
      {"no frames", 0, {musicWindow(0, 5)}, {}},
      {"music 3 s for 2 s", 160000, {musicWindow(3.0, 2.0)}, {{0, 52800}, {75200, 160000}}},
      {"music 1.99 s stays", 160000, {musicWindow(3.0, 1.99)}, {{0, 160000}}},
      {"music 5-10 s reaching the end", 160000, {musicWindow(5, 5)}, {{0, 84800}, {155200, 160000}}},
      {"overlap averages to music", 160000, {musicWindow(0, 4, 0.7), musicWindow(1, 4, 0.1)}, {{0, 4800}, {59200, 160000}}},
      {"mean speech of exactly 0.1 is speech", 160000, {musicWindow(0, 4, 0.7), musicWindow(1, 4, 0.1, 0.2)},
       {{0, 160000}}},
      {"a start far out is ignored", 160000, {musicWindow(1e300, 5)}, {{0, 160000}}},
      {"speech cuts the run short", 160000, {musicWindow(0, 4), musicWindow(1.5, 1, 1.0, 0.5)}, {{0, 160000}}},
  };
  for (const TimelineRow& row : rows) {
    SCOPED_TRACE(row.name);
    const MusicTimeline timeline(row.frames, row.windows);
    EXPECT_EQ(timeline.frameCount(), row.frames);
    EXPECT_EQ(timeline.keptRanges(), row.kept);
    Ranges joined;
    std::int64_t total = 0;
    // The joined ranges are rebuilt from the expected kept ranges, so they are checked without a
    // second table.
    for (const Range& kept : row.kept) {
      joined.push_back({total, total + kept.count()});
      total += kept.count();
    }
    EXPECT_EQ(timeline.joinedRanges(), joined);
    EXPECT_EQ(timeline.joinedFrameCount(), total);
  }
  EXPECT_FALSE(MusicTimeline(160000, {}).isEntirelyMusicWithoutSpeech());
  // The second kept range holds 160,000 - 75,200 = 84,800 frames, so the joined audio ends at
  // 52,800 + 84,800 = 137,600.
  EXPECT_EQ(MusicTimeline(160000, {musicWindow(3.0, 2.0)}).joinedRanges(), (Ranges{{0, 52800}, {52800, 137600}}));
  // A flag that is given wins over the computed one, which is false without windows.
  EXPECT_TRUE(MusicTimeline(160000, {}, true).isEntirelyMusicWithoutSpeech());
}

TEST(MusicTimelineTest, BadAudioAndBadWindowsFailTheWholeTimeline) {
  EXPECT_EQ(timelineFailure([] { MusicTimeline(-1, {}); }), TimelineCase::invalidAudio);
  EXPECT_EQ(timelineFailure([] { MusicTimeline(-1, 16000, {}); }), TimelineCase::invalidAudio);
  EXPECT_EQ(timelineFailure([] { MusicTimeline(16000, 15999, {}); }), TimelineCase::invalidAudio);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // One broken rule per window: music that is NaN, no duration, a negative start, speech above 1
  // and an infinite duration.
  const TimelineWindow bad[] = {{0, 1, nan, 0, 0}, {0, 0, 1, 0, 0}, {-1, 1, 1, 0, 0}, {0, 1, 0, 1.1, 0},
                                {0, std::numeric_limits<double>::infinity(), 1, 0, 0}};
  for (const TimelineWindow& window : bad) {
    // The bad window follows a good one, so checking only the first would not pass.
    EXPECT_EQ(timelineFailure([&] { MusicTimeline(160000, {musicWindow(0, 1), window}); }),
              TimelineCase::invalidClassification);
    EXPECT_EQ(timelineFailure([&] { MusicTimeline(0, 160000, {window}); }), TimelineCase::invalidClassification);
  }
  // A timeline of no frames keeps nothing, so even time 0 has no place to map to.
  EXPECT_EQ(timelineFailure([] { (void)MusicTimeline(0, {}).unfilteredTime(0, false); }), TimelineCase::invalidTimestamp);
}

TEST(MusicTimelineTest, AStretchOfAStreamClipsItsWindows) {
  // Stream frames 480,000-960,000 (30-60 s): music 28.5 s + 3 s clips to
  // 0-1.5 s and, with 31.5 s + 2.5 s, makes a run of 0-4 s of the stretch.
  const MusicTimeline stretch(480000, 960000, {musicWindow(28.5, 3), musicWindow(31.5, 2.5)});
  // The clipped windows meet at tick 150 and form one run of ticks 0 to 400, cut from 30 * 160 =
  // 4,800 to 370 * 160 = 59,200.
  EXPECT_EQ(stretch.frameCount(), 480000);
  EXPECT_EQ(stretch.keptRanges(), (Ranges{{0, 4800}, {59200, 480000}}));
  // The music stops at 34 s, stream frame 544,000, well short of 960,000.
  EXPECT_FALSE(stretch.isEntirelyMusicWithoutSpeech());
  // The flag looks at the stream's own frames of the unclipped windows.
  EXPECT_TRUE(MusicTimeline(480000, 960000, {musicWindow(28.5, 40)}).isEntirelyMusicWithoutSpeech());
  // Clipped to the full 30 s, the run is 3,000 ticks and its cut ends at 2,970 * 160 = 475,200.
  EXPECT_EQ(MusicTimeline(480000, 960000, {musicWindow(28.5, 40)}).keptRanges(),
            (Ranges{{0, 4800}, {475200, 480000}}));
}

TEST(MusicTimelineTest, EntirelyMusicNeedsGaplessMusicWithoutSpeech) {
  // The windows are given out of order, which the sort inside must put right.
  EXPECT_TRUE(MusicTimeline::isEntirelyMusicWithoutSpeech(0, 160000, {musicWindow(5, 5), musicWindow(0, 5)}));
  // The first window ends at frame 78,400 and the next starts at 80,000.
  EXPECT_FALSE(MusicTimeline::isEntirelyMusicWithoutSpeech(0, 160000, {musicWindow(0, 4.9), musicWindow(5, 5)}));
  // Speech of exactly 0.1 already counts as speech, since it must be below the threshold.
  EXPECT_FALSE(MusicTimeline::isEntirelyMusicWithoutSpeech(0, 160000, {musicWindow(0, 5), musicWindow(5, 5, 1, 0.1)}));
  EXPECT_FALSE(MusicTimeline::isEntirelyMusicWithoutSpeech(0, 160000, {}));
  EXPECT_FALSE(MusicTimeline::isEntirelyMusicWithoutSpeech(0, 0, {musicWindow(0, 5)}));
  // 0.1 + 0.2 s is 4,800.000000000001 frames: only the snap closes the gap.
  const double late = 0.1 + 0.2;
  ASSERT_GT(late * 16000, 4800.0);
  EXPECT_TRUE(MusicTimeline::isEntirelyMusicWithoutSpeech(0, 9600, {musicWindow(0, 0.3), musicWindow(late, 0.3)}));
  // 0.30001 s is frame 4,800.16, too far from an integer to snap; it rounds up to 4,801 and leaves
  // frame 4,800 uncovered.
  EXPECT_FALSE(MusicTimeline::isEntirelyMusicWithoutSpeech(0, 9600, {musicWindow(0, 0.3), musicWindow(0.30001, 0.3)}));
}

TEST(MusicTimelineTest, JoinedTimesMapBackOntoTheStretch) {
  const MusicTimeline timeline(160000, {musicWindow(3.0, 2.0)});
  // The joined ranges meet at 3.3 s, frame 52,800: the earlier one ends there at 3.3 s of the
  // stretch, the later one starts at frame 75,200, which is 4.7 s.
  EXPECT_FLOAT_EQ(timeline.unfilteredTime(3.3f, true), 3.3f);
  EXPECT_FLOAT_EQ(timeline.unfilteredTime(3.3f, false), 4.7f);
  // Position 64,000 is 11,200 frames into the second range, so frame 86,400, or 5.4 s.
  EXPECT_FLOAT_EQ(timeline.unfilteredTime(4.0f, false), 5.4f);
  EXPECT_FLOAT_EQ(timeline.unfilteredTime(-0.0f, false), 0.0f);
  // The joined end is 137,600 / 16,000 = 8.6 s, so 38.6 s is the last time allowed and maps to the
  // end of the stretch.
  EXPECT_FLOAT_EQ(timeline.unfilteredTime(38.6f, false), 10.0f);
  for (float bad : {38.601f, -0.001f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    EXPECT_EQ(timelineFailure([&] { (void)timeline.unfilteredTime(bad, true); }), TimelineCase::invalidTimestamp) << bad;
  }
}

TEST(MusicTimelineTest, SeededRandomClassificationsKeepTheRangeInvariants) {
  // The seed differs on each run, so it is printed and traced; a failure can be replayed by
  // putting that number here.
  const unsigned seed = std::random_device{}();
  std::cout << "music timeline seed " << seed << "\n";
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int round = 0; round < 200; ++round) {
    // Up to 60 s of audio, while windows may start as late as 62 s, so some lie past the end.
    const std::int64_t frames = std::uniform_int_distribution<std::int64_t>(0, 960000)(random);
    std::vector<TimelineWindow> windows;
    const int count = std::uniform_int_distribution<int>(0, 12)(random);
    for (int i = 0; i < count; ++i) {
      const bool music = unit(random) < 0.7;
      // The odds favour music with little speech, so that runs long enough to cut are common.
      windows.push_back({unit(random) * 62, 0.5 + unit(random) * 15, music ? 0.3 + 0.7 * unit(random) : unit(random),
                         unit(random) < 0.8 ? 0.09 * unit(random) : unit(random), 0.09 * unit(random)});
    }
    const MusicTimeline timeline(frames, windows);
    std::int64_t sum = 0, previousUpper = 0;
    for (std::size_t i = 0; i < timeline.keptRanges().size(); ++i) {
      const Range kept = timeline.keptRanges()[i];
      ASSERT_LT(kept.lowerBound, kept.upperBound);
      ASSERT_GE(kept.lowerBound, previousUpper);
      ASSERT_LE(kept.upperBound, frames);
      // Every removed stretch is a run of at least 2 s less its margins.
      if (kept.lowerBound > previousUpper) {
        // The shortest run is 200 ticks less two margins of 30, and 140 * 160 = 22,400 frames.
        ASSERT_GE(kept.lowerBound - previousUpper, 22400);
      }
      previousUpper = kept.upperBound;
      sum += kept.count();
    }
    // A cut reaching the last frame would have no kept range after it, so the loop above would not
    // see it.
    if (previousUpper < frames) {
      ASSERT_GE(frames - previousUpper, 22400);
    }
    ASSERT_EQ(timeline.joinedFrameCount(), sum);
    // Happens when 0 frames are drawn; mapping a time would then throw.
    if (timeline.keptRanges().empty()) continue;
    float previous = -1;
    const double joinedEnd = static_cast<double>(sum) / 16000;
    for (int step = 0; step <= 100; ++step) {
      const float t = static_cast<float>(joinedEnd * step / 100);
      const double frame = static_cast<double>(timeline.unfilteredTime(t, false)) * 16000;
      // Later joined times must not map to earlier stretch times, even across a cut.
      ASSERT_GE(static_cast<float>(frame / 16000), previous) << t;
      previous = static_cast<float>(frame / 16000);
      bool inside = false;
      for (const Range& kept : timeline.keptRanges()) {
        // The half frame allows for the float result: near 60 s floats are about 0.06 frames
        // apart.
        inside = inside || (frame >= kept.lowerBound - 0.5 && frame <= kept.upperBound + 0.5);
      }
      ASSERT_TRUE(inside) << t;
    }
  }
}

}  // namespace
}  // namespace korvello
