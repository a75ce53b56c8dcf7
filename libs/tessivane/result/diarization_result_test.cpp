// Speaker turns from the activity matrix, word attribution against them,
// the centroid queries and the turns' own rows.
#include "libs/tessivane/result/diarization_result.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <tuple>

#include "libs/lomarind/testing/captured_log.h"
#include "libs/tessivane/result/frame_number.h"

namespace tessivane {
namespace {

using ::testing::ElementsAre;
using TurnRow = std::tuple<std::int64_t, std::int64_t, std::int64_t>;  // speaker, start frame, end frame

// Flattens turns to comparable tuples, as the segments themselves carry fresh ids. A turn without
// a speaker id shows as -99, which no expected row uses.
std::vector<TurnRow> turnRows(const std::vector<SpeakerSegment>& segments) {
  std::vector<TurnRow> rows;
  for (const SpeakerSegment& segment : segments) {
    rows.emplace_back(segment.speaker.speakerId().value_or(-99), segment.startFrame(), segment.endFrame());
  }
  return rows;
}

lomarind::WordTiming resultWord(std::string text, float start, float end) {
  return lomarind::WordTiming{std::move(text), {}, start, end, 1.0f};
}

// Start and end come from the first and last word. With no list or an empty one they keep their
// defaults, while `words` is still stored as given, so both wordless forms can be tested.
lomarind::TranscriptionSegment segmentOfWords(std::int64_t id, std::optional<std::vector<lomarind::WordTiming>> words) {
  lomarind::TranscriptionSegment segment;
  segment.id = id;
  if (words && !words->empty()) {
    segment.start = words->front().start;
    segment.end = words->back().end;
  }
  segment.words = std::move(words);
  return segment;
}

// Wraps the segments as the single result in the list, so the tests find their output in
// `attributed[0]`.
std::vector<std::shared_ptr<lomarind::TranscriptionResult>> oneTranscription(
    std::vector<lomarind::TranscriptionSegment> segments) {
  return {std::make_shared<lomarind::TranscriptionResult>("", std::move(segments), "en", lomarind::TranscriptionTimings{})};
}

// Turns given directly, at 10 frames per second.
DiarizationResult resultWithTurns(std::vector<std::pair<std::int64_t, std::pair<std::int64_t, std::int64_t>>> turns) {
  std::vector<SpeakerSegment> segments;
  for (const auto& [speaker, frames] : turns) {
    segments.push_back(SpeakerSegment::fromFrames(SpeakerInfo::speaker(speaker), frames.first, frames.second, 10));
  }
  // There is no matrix here, so `updateSegments` leaves these turns alone. They are not sorted
  // either: callers must list them by ascending start frame for the attribution to work.
  return DiarizationResult(2, 100, 10, std::move(segments), nullptr, {});
}

TEST(DiarizationResultTest, TurnsFromTheActivityMatrix) {
  struct TurnCase {
    const char* name;
    DiarizationResult::BinaryMatrix matrix;
    float offset;
    std::vector<TurnRow> turns;
  };
  // Each row of a matrix is one speaker and each column a frame of 0.1 s, as the loop below uses
  // 10 frames per second. Expected end frames are exclusive.
  const TurnCase cases[] = {
      {"all ones", {{1, 1, 1, 1}}, 0, {{0, 0, 4}}},
      {"all zeros", {{0, 0, 0}}, 0, {}},
      {"ends active", {{0, 1, 0, 1, 1}}, 0, {{0, 1, 2}, {0, 3, 5}}},
      {"offset 0 never merges", {{1, 0, 1}}, 0, {{0, 0, 1}, {0, 2, 3}}},
      // The gap from the exclusive end 2 to frame 4 is 2 frames = 0.2 s at 10 frames per second.
      {"gap equal to the offset merges", {{1, 1, 0, 0, 1}}, 0.2f, {{0, 0, 5}}},
      {"gap above the offset", {{1, 1, 0, 0, 0, 1}}, 0.2f, {{0, 0, 2}, {0, 5, 6}}},
      {"same start, lower speaker first", {{0, 1, 1}, {0, 1, 0}}, 0, {{0, 1, 3}, {1, 1, 2}}},
      {"only 1 is active", {{2, 1, -1, 1}}, 0, {{0, 1, 2}, {0, 3, 4}}},
      {"empty row", {{}, {1}}, 0, {{1, 0, 1}}},
  };
  for (const TurnCase& c : cases) {
    DiarizationResult result(c.matrix, 10, {});
    result.updateSegments(c.offset);
    EXPECT_EQ(turnRows(result.segments), c.turns) << c.name;
  }

  // The runs [0, 1) and [3, 4) lie 2 frames apart, far less than one second at 62.5 frames per
  // second, so they merge into [0, 4), which ends at 4 / 62.5 = 0.064 s.
  DiarizationResult twoRuns({{1, 0, 0, 1}}, 62.5f, {});
  EXPECT_EQ(twoRuns.speakerCount(), 1);
  EXPECT_EQ(twoRuns.totalFrames(), 4);
  twoRuns.updateSegments(1.0f);
  ASSERT_EQ(twoRuns.segments.size(), 1u);
  EXPECT_FLOAT_EQ(twoRuns.segments[0].endTime, 4 / 62.5f);
  // A later call with a smaller offset starts from the matrix again.
  twoRuns.updateSegments(0);
  EXPECT_EQ(turnRows(twoRuns.segments), (std::vector<TurnRow>{{0, 0, 1}, {0, 3, 4}}));
}

TEST(DiarizationResultTest, TurnBuildingLogsAndKeepsGivenSegments) {
  // Has to exist before the calls whose messages it collects; the list is compared as a whole, so
  // order and number of lines count too.
  lomarind::testing::CapturedLog log;
  DiarizationResult given = resultWithTurns({{1, {0, 5}}});
  given.updateSegments(0.25f);
  EXPECT_EQ(turnRows(given.segments), (std::vector<TurnRow>{{1, 0, 5}}));
  // One active frame is enough, since only the log lines of the two calls are checked. The offset
  // 0 is expected to print as 0.0.
  DiarizationResult built({{1}}, 10, {});
  built.updateSegments(0);
  built.updateSegments(0.25f);
  EXPECT_THAT(log.messages, ElementsAre("[Tessivane] updateSegments skipped (no binary matrix)",
                                        "[Tessivane] updateSegments with min 0.0 offset",
                                        "[Tessivane] updateSegments with min 0.25 offset"));
}

TEST(DiarizationResultTest, SubsegmentsSplitOnlyAtGapsAboveTheThreshold) {
  // One turn covers every word used here, so the number of pieces depends on the gap between the
  // words alone.
  const DiarizationResult result = resultWithTurns({{0, {0, 100}}});
  struct GapCase {
    const char* name;
    float secondStart;
    std::size_t pieces;
  };
  // 0.4f − 0.25f is exactly 0.15f; 0.41f − 0.25f is above it.
  const GapCase cases[] = {{"0.15 s", 0.4f, 1}, {"0.16 s", 0.41f, 2}};
  for (const GapCase& c : cases) {
    const auto attributed = result.addSpeakerInfo(
        oneTranscription({segmentOfWords(0, std::vector{resultWord("a", 0.1f, 0.25f), resultWord("b", c.secondStart, 0.6f)})}),
        SpeakerInfoStrategy::subsegment());
    ASSERT_EQ(attributed.size(), 1u);
    ASSERT_EQ(attributed[0].size(), c.pieces) << c.name;
    // A piece that was not split still goes through `subsegments`, so its text is joined from the
    // words and its other values are the ones set there, not those of the source segment.
    if (c.pieces == 1) {
      ASSERT_TRUE(attributed[0][0].transcription.has_value());
      EXPECT_EQ(attributed[0][0].transcription->text, "ab");
      EXPECT_EQ(attributed[0][0].transcription->temperature, 1.0f);
      EXPECT_EQ(attributed[0][0].transcription->tokenLogProbs.size(), 1u);
    }
  }
  // The default threshold is 0.15 s.
  EXPECT_EQ(SpeakerInfoStrategy::subsegment(), SpeakerInfoStrategy::subsegment(0.15f));
}

TEST(DiarizationResultTest, AttributionEdges) {
  lomarind::testing::CapturedLog log(brintholm::Logging::LogLevel::info);
  // Turns at 10 frames per second: speaker 0 in [10, 20), speaker 1 in [20, 30) and [40, 50).
  const DiarizationResult result = resultWithTurns({{0, {10, 20}}, {1, {20, 30}}, {1, {40, 50}}});
  struct AttributionCase {
    const char* name;
    std::vector<lomarind::TranscriptionSegment> segments;
    SpeakerInfoStrategy strategy;
    std::vector<std::optional<std::int64_t>> speakers;  // per output segment
  };
  // Traced in frames: words from 1.5 to 2.9 s share 5 frames with speaker 0 and 9 with speaker 1,
  // so 1 wins. From 1.5 to 2.5 s both share 5, and the later turn does not beat the first. Frames
  // 32 to 36 lie between the turns ending at 30 and starting at 40, so no turn is a candidate and
  // the speaker of the preceding segment carries over.
  const AttributionCase cases[] = {
      {"before every turn, first", {segmentOfWords(0, std::vector{resultWord("x", 0.0f, 0.5f)})},
       SpeakerInfoStrategy::segment(), {std::nullopt}},
      {"no turn near, after another",
       {segmentOfWords(0, std::vector{resultWord("x", 2.2f, 2.8f)}), segmentOfWords(1, std::vector{resultWord("y", 3.2f, 3.6f)})},
       SpeakerInfoStrategy::subsegment(), {1, 1}},
      // Frames [30, 35] only touch the turn ending at 30 (and start before the one at 40).
      {"touching a turn", {segmentOfWords(0, std::vector{resultWord("x", 3.0f, 3.5f)})}, SpeakerInfoStrategy::segment(), {1}},
      {"most overlap wins", {segmentOfWords(0, std::vector{resultWord("x", 1.5f, 2.9f)})}, SpeakerInfoStrategy::subsegment(), {1}},
      {"ties go to the earlier turn", {segmentOfWords(0, std::vector{resultWord("x", 1.5f, 2.5f)})}, SpeakerInfoStrategy::subsegment(),
       {0}},
      {"without words: left out", {segmentOfWords(7, std::nullopt), segmentOfWords(8, std::vector<lomarind::WordTiming>{})},
       SpeakerInfoStrategy::segment(), {}},
  };
  for (const AttributionCase& c : cases) {
    const auto attributed = result.addSpeakerInfo(oneTranscription(c.segments), c.strategy);
    ASSERT_EQ(attributed.size(), 1u) << c.name;
    // Kept as optionals, because a segment with no candidate turn and no predecessor stays at
    // `noMatch`, which has no speaker id.
    std::vector<std::optional<std::int64_t>> speakers;
    for (const SpeakerSegment& segment : attributed[0]) {
      speakers.push_back(segment.speaker.speakerId());
      // Attribution is per piece, so each word must carry the speaker of the segment that holds
      // it.
      for (const SpeakerWordTiming& word : segment.speakerWords) EXPECT_EQ(word.speaker, segment.speaker) << c.name;
    }
    EXPECT_EQ(speakers, c.speakers) << c.name;
  }
  // Exactly one line for segment 7: whole segments are checked for words in a single place, and
  // segment 8 logs under its own id.
  EXPECT_EQ(std::count(log.messages.begin(), log.messages.end(),
                       "[Tessivane] No words for segment: 7. Enable `wordTimestamps` on DecodingOptions."),
            1);
  // No transcriptions give an empty outer list, unlike a transcription without usable segments,
  // which gives one empty inner list.
  EXPECT_TRUE(result.addSpeakerInfo({}, SpeakerInfoStrategy::segment()).empty());

  // Relative scoring skips a turn that spans no frame together with the segment.
  const DiarizationResult point = resultWithTurns({{0, {10, 10}}, {1, {10, 15}}});
  // The segment sits on frame 10 alone. Speaker 0's turn [10, 10) gives a span of 0 and is
  // skipped; speaker 1's gives overlap 0 over a span of 5, and a score of 0 is enough for the
  // first candidate.
  const auto relative = point.addSpeakerInfo(
      oneTranscription({segmentOfWords(0, std::vector{resultWord("x", 1.0f, 1.0f)})}), SpeakerInfoStrategy::segment());
  EXPECT_EQ(relative[0][0].speaker, SpeakerInfo::speaker(1));
}

TEST(DiarizationResultTest, CentroidQueries) {
  // The centroids have lengths 2, 2, 3 and 0, so that length mismatches and the empty case can be
  // asked for by id.
  DiarizationResult result(2, 0, 10, {}, nullptr,
                           {{0, {1, 0}}, {1, {0, 1}}, {2, {1, 1, 1}}, {3, {}}});
  // The two vectors are at right angles: their cosine is 0 and the distance 1.
  EXPECT_NEAR(result.centroidCosineDistance(0, 1).value(), 1.0f, 1e-6f);
  EXPECT_EQ(result.centroidCosineDistance(0, 2), std::nullopt);  // lengths differ
  EXPECT_EQ(result.centroidCosineDistance(0, 9), std::nullopt);
  EXPECT_EQ(result.centroidCosineDistance(3, 3), std::nullopt);  // empty centroid
  // (1, 1) is as far from speaker 0 as from speaker 1: the lower id.
  const auto nearest = result.nearestSpeakerCentroid({1, 1});
  ASSERT_TRUE(nearest.has_value());
  EXPECT_EQ(nearest->speakerId, 0);
  // The cosine of (1, 1) with either unit vector is 1 / √2, a distance of about 0.293. Speaker 2
  // points the same way in three dimensions but is passed over for its length.
  EXPECT_NEAR(nearest->distance, 1 - 1 / std::sqrt(2.0f), 1e-6f);
  EXPECT_EQ(result.nearestSpeakerCentroid({0.1f, 0.9f})->speakerId, 1);
  EXPECT_EQ(result.nearestSpeakerCentroid({}), std::nullopt);
  // No centroid has four values, so each one is skipped and nothing is left to return.
  EXPECT_EQ(result.nearestSpeakerCentroid({1, 2, 3, 4}), std::nullopt);
  EXPECT_EQ(DiarizationResult(0, 0, 10, {}, nullptr, {}).centroidCosineDistance(0, 0), std::nullopt);
}

TEST(SpeakerSegmentTest, FramesTimesTextsAndDescriptions) {
  // Times follow from frames divided by the rate: 100 / 62.5 = 1.6 s and 250 / 62.5 = 4 s.
  const SpeakerSegment fromFrames = SpeakerSegment::fromFrames(SpeakerInfo::speaker(2), 100, 250, 62.5f);
  EXPECT_FLOAT_EQ(fromFrames.startTime, 1.6f);
  EXPECT_FLOAT_EQ(fromFrames.endTime, 4.0f);
  EXPECT_EQ(fromFrames.startFrame(), 100);
  EXPECT_EQ(fromFrames.endFrame(), 250);
  // Equal arguments still give different ids, so segments cannot be matched by id across builds.
  EXPECT_NE(SpeakerSegment::fromFrames(SpeakerInfo::speaker(2), 100, 250, 62.5f).id, fromFrames.id);

  const SpeakerSegment fromTimes = SpeakerSegment::fromTimes(SpeakerInfo::noMatch(), 1.019f, 2.999f, 62.5f);
  EXPECT_EQ(fromTimes.startFrame(), 63);  // 63.6875 truncated
  // 2.999 × 62.5 is about 187.44, cut to 187 in the same way.
  EXPECT_EQ(fromTimes.endFrame(), 187);
  EXPECT_EQ(fromTimes.originalStartFrame, std::nullopt);

  // With neither words nor segment times, the result has to fall back to no speaker and a
  // zero-length stretch at 0.
  const SpeakerSegment wordless = SpeakerSegment::fromTranscription({}, {}, 62.5f);
  EXPECT_EQ(wordless.speaker, SpeakerInfo::noMatch());
  EXPECT_EQ(wordless.startTime, 0);
  EXPECT_EQ(wordless.endTime, 0);
  // The words disagree on the speaker, and the second starts before the first. The segment is
  // expected to match no single speaker and to run from the smallest start to the largest end, 0.2
  // to 1.25 s. The percent sign and braces must come through literally.
  const SpeakerSegment shared = SpeakerSegment::fromTranscription(
      {}, {{resultWord(" 100%", 0.5f, 0.9f), SpeakerInfo::multiple({1, 2})}, {resultWord(" {sure}\t", 0.2f, 1.25f), SpeakerInfo::speaker(1)}},
      62.5f);
  EXPECT_EQ(shared.speaker, SpeakerInfo::noMatch());
  EXPECT_EQ(shared.startTime, 0.2f);
  EXPECT_EQ(shared.endTime, 1.25f);
  EXPECT_EQ(shared.text(), " 100% {sure}\t");
  // The first word's start and the last word's end; the text is appended as it is.
  EXPECT_EQ(shared.description(), "No Speaker Matched [0.50-1.25s]: 100% {sure}");
  EXPECT_EQ(shared.debugDescription(), "Segment " + shared.id.uuidString() + " -- " + shared.description());
  // Without a transcription the text is empty, so the description stops right after the colon and
  // space.
  EXPECT_EQ(fromFrames.description(), "Speaker 2 [1.60-4.00s]: ");

  // Frame numbers never fail: they saturate, and NaN is frame 0.
  EXPECT_EQ(truncatedFrameNumber(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(truncatedFrameNumber(std::numeric_limits<float>::infinity()), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(truncatedFrameNumber(-1e30f), std::numeric_limits<std::int64_t>::min());
  // Truncation goes towards zero; rounding down would give -3.
  EXPECT_EQ(truncatedFrameNumber(-2.9f), -2);
}

}  // namespace
}  // namespace tessivane
