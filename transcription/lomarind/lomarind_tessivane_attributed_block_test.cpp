// Remapping whole-file results from the joined audio onto a 3-minute
// recording whose music at 61.5-78 s was cut: seeks, times, dropped
// segments and words, rebuilt texts and the failures.
#include "transcription/lomarind/lomarind_tessivane_attributed_block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvello {
namespace {

using lomarind::TranscriptionResult;
using lomarind::TranscriptionSegment;
using lomarind::WordTiming;
using RemapResults = std::vector<std::shared_ptr<TranscriptionResult>>;

// Kept [0, 988,800) and [1,243,200, 2,880,000): 164.1 s of joined audio.
MusicTimeline threeMinuteTimeline() { return MusicTimeline(2880000, {{61.5, 16.5, 1.0, 0.0, 0.0}}); }

// Builds a segment with no word list unless one is given. The log probability is set to an unusual
// value so that a test can see it survive the remapping.
TranscriptionSegment remapSegmentAt(std::int64_t seek, float start, float end, std::string text = "x",
                                    std::optional<std::vector<WordTiming>> words = std::nullopt) {
  TranscriptionSegment segment;
  segment.seek = seek;
  segment.start = start;
  segment.end = end;
  segment.text = std::move(text);
  segment.words = std::move(words);
  segment.avgLogprob = -0.25f;
  return segment;
}

WordTiming remapWord(std::string word, float start, float end) { return {std::move(word), {7}, start, end, 0.5f}; }

std::shared_ptr<TranscriptionResult> remapResult(std::string text, std::vector<TranscriptionSegment> segments,
                                                 std::optional<float> seekTime = std::nullopt) {
  return std::make_shared<TranscriptionResult>(std::move(text), std::move(segments), "en", lomarind::TranscriptionTimings{},
                                               seekTime);
}

// False means that nothing was thrown or that the failure had another case; an exception of
// another type escapes and fails the test.
bool remapFailsWithInvalidTimestamp(const RemapResults& results, const MusicTimeline& timeline) {
  try {
    (void)remapToRecording(results, timeline);
  } catch (const MusicTimeline::Failure& failure) {
    return failure.errorCase() == MusicTimeline::Failure::Case::invalidTimestamp;
  }
  return false;
}

// Covers a segment after the cut, one spanning it and one lying exactly on it.
TEST(TimelineRemappingTest, SeeksAndTimesMoveOntoTheRecording) {
  const MusicTimeline timeline = threeMinuteTimeline();
  ASSERT_EQ(timeline.keptRanges(), (std::vector<MusicTimeline::FrameRange>{{0, 988800}, {1243200, 2880000}}));
  // 988,800 frames before the cut and 1,636,800 after it. The cut itself is 254,400 frames or 15.9
  // s, from 61.8 s to 77.7 s, a little inside the music's own bounds.
  ASSERT_EQ(timeline.joinedFrameCount(), 2625600);
  const RemapResults remapped = remapToRecording(
      {remapResult("abc", {remapSegmentAt(1000000, 62.0f, 65.0f, "a"), remapSegmentAt(960000, 61.0f, 62.0f, "b"),
                           remapSegmentAt(960000, 61.8f, 61.8f, "c")},
                   62.0f)},
      timeline);
  ASSERT_EQ(remapped.size(), 1u);
  const auto segments = remapped[0]->segments();
  ASSERT_EQ(segments.size(), 3u);
  // 1,000,000 − 988,800 + 1,243,200: 11,200 frames into the second kept range.
  EXPECT_EQ(segments[0].seek, 1254400);
  // Times after the cut move by its 15.9 s: 62.0 to 77.9 and 65.0 to 80.9.
  EXPECT_FLOAT_EQ(segments[0].start, 77.9f);
  EXPECT_FLOAT_EQ(segments[0].end, 80.9f);
  // Below 988,800 the joined audio and the recording agree, so the seek stays.
  EXPECT_EQ(segments[1].seek, 960000);
  EXPECT_FLOAT_EQ(segments[1].start, 61.0f);
  // Only the end lies past the cut, so this segment now stretches over the removed music.
  EXPECT_FLOAT_EQ(segments[1].end, 77.9f);
  EXPECT_FLOAT_EQ(segments[2].start, 77.7f);  // the end never runs before the start
  EXPECT_FLOAT_EQ(segments[2].end, 77.7f);
  // Fields without a time are copied unchanged.
  EXPECT_FLOAT_EQ(segments[0].avgLogprob, -0.25f);
  EXPECT_EQ(remapped[0]->text(), "abc");
  // The result's seek time moves by the same 15.9 s as a segment start.
  EXPECT_FLOAT_EQ(*remapped[0]->seekTime(), 77.9f);
  EXPECT_EQ(remapped[0]->language(), "en");
}

// The joined audio ends at 164.1 s. Written as a float that value is slightly larger, so whatever
// starts at 164.1f counts as beyond the end.
TEST(TimelineRemappingTest, WhatStartsBeyondTheJoinedAudioIsDroppedAndTextsRebuilt) {
  const MusicTimeline timeline = threeMinuteTimeline();
  const RemapResults remapped = remapToRecording(
      {remapResult("whole text", {remapSegmentAt(0, 1.0f, 2.0f, "kept words", std::vector{remapWord(" one", 1.0f, 1.5f),
                                                                                           remapWord(" two", 1.5f, 2.0f)}),
                                  remapSegmentAt(0, 3.0f, 4.0f, " plain", std::vector<WordTiming>{}),
                                  remapSegmentAt(0, 160.0f, 165.0f, "cut",
                                                 std::vector{remapWord(" in", 160.0f, 164.0f),
                                                             remapWord(" out", 164.1f, 165.0f)}),
                                  remapSegmentAt(0, 164.1f, 170.0f, " gone")}),
       remapResult("all gone", {remapSegmentAt(0, 164.1f, 170.0f, "late")}),
       remapResult("untouched", {remapSegmentAt(0, 5.0f, 6.0f, "u")})},
      timeline);
  // The middle result lost its only segment and disappears as a whole, which moves the third one
  // up to index 1.
  ASSERT_EQ(remapped.size(), 2u);
  const auto segments = remapped[0]->segments();
  // The fourth segment started at 164.1 s and is gone.
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(segments[1].text, " plain");
  // An empty word list stays empty and does not turn into an absent one.
  EXPECT_EQ(segments[1].words, std::vector<WordTiming>{});
  // Losing " out" replaces the segment's text "cut" by the words that are left.
  EXPECT_EQ(segments[2].text, " in");
  ASSERT_EQ(segments[2].words->size(), 1u);
  // The empty word list gives its text; the others their words.
  EXPECT_EQ(remapped[0]->text(), " one two plain in");
  // Its neighbours' losses do not touch this result, so it keeps the text it came with and not its
  // segment's "u".
  EXPECT_EQ(remapped[1]->text(), "untouched");
}

// Finds the exact edge of the permitted overrun, then tries one violation at a time.
TEST(TimelineRemappingTest, TimesAndSeeksOutsideTheJoinedAudioFail) {
  const MusicTimeline timeline = threeMinuteTimeline();
  const double limit = 2625600.0 / 16000 + 30;
  float lastAccepted = static_cast<float>(limit);
  // The limit of 194.1 s has no exact float and rounds up past itself, so the largest accepted
  // value is one float lower.
  if (static_cast<double>(lastAccepted) > limit) lastAccepted = std::nextafter(lastAccepted, 0.0f);
  const float firstRefused = std::nextafter(lastAccepted, std::numeric_limits<float>::infinity());
  EXPECT_NO_THROW((void)remapToRecording({remapResult("a", {remapSegmentAt(0, 1.0f, lastAccepted)})}, timeline));
  // In turn: an end just past the limit, a seek one past the last frame, a negative seek, a
  // negative start, an end before its start, a NaN end, and a word that runs too far inside a
  // valid segment.
  const std::vector<TranscriptionSegment> refused = {
      remapSegmentAt(0, 1.0f, firstRefused),
      remapSegmentAt(2625600, 1.0f, 2.0f),
      remapSegmentAt(-1, 1.0f, 2.0f),
      remapSegmentAt(0, -0.5f, 2.0f),
      remapSegmentAt(0, 2.0f, 1.0f),
      remapSegmentAt(0, 1.0f, std::numeric_limits<float>::quiet_NaN()),
      remapSegmentAt(0, 1.0f, 2.0f, "w", std::vector{remapWord(" w", 1.0f, firstRefused)}),
  };
  // The bad segment sits in the second result, behind a valid one, to show that one failure
  // refuses the whole call.
  for (const TranscriptionSegment& segment : refused) {
    EXPECT_TRUE(remapFailsWithInvalidTimestamp({remapResult("a", {remapSegmentAt(0, 1.0f, 2.0f)}),
                                                remapResult("b", {segment})},
                                               timeline))
        << segment.seek << " " << segment.start << " " << segment.end;
  }
}

// The negative seek, negative times and reversed end would each fail on a timeline with a cut;
// here they pass because the results return before any check.
TEST(TimelineRemappingTest, ATimelineThatRemovedNothingGivesTheSameResults) {
  const MusicTimeline identity(160000, {});
  const RemapResults results = {remapResult("odd", {remapSegmentAt(-7, -5.0f, -6.0f)}, -5.0f)};
  const RemapResults same = remapToRecording(results, identity);
  ASSERT_EQ(same.size(), 1u);
  // Compares pointers: the very same object comes back, not an equal copy.
  EXPECT_EQ(same[0], results[0]);
}

}  // namespace
}  // namespace korvello
