// Shifting segments, segment lines, word-sequence comparison and merging the
// results of a recording's pieces.
#include "libs/lomarind/pipeline/transcription_utilities.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lomarind {
namespace {

using ::testing::ElementsAre;

// `seek` starts at 1000 rather than zero, so a shift that replaced the value instead of adding to
// it would show. Words stay unset; a test that needs them adds its own.
TranscriptionSegment utilitiesSegment(std::int64_t id, float start, float end, std::string text) {
  TranscriptionSegment segment;
  segment.id = id;
  segment.seek = 1000;
  segment.start = start;
  segment.end = end;
  segment.text = std::move(text);
  segment.tokens = {50364, 11};
  return segment;
}

// The times default to zero for the tests where only the text matters.
WordTiming utilitiesWord(std::string word, float start = 0, float end = 0) {
  return WordTiming{std::move(word), {}, start, end, 0.9f};
}

// Every input carries a seek time of 2, so a merge that passed it on would fail the check for no
// seek time.
std::shared_ptr<const TranscriptionResult> utilitiesResult(std::string text, std::vector<TranscriptionSegment> segments,
                                                           std::string language, TranscriptionTimings timings = {}) {
  return std::make_shared<TranscriptionResult>(std::move(text), std::move(segments), std::move(language), timings,
                                               2.0f);
}

TEST(TranscriptionUtilitiesTest, ShiftingMovesSeekTimesAndWordsByTheOffset) {
  TranscriptionSegment segment = utilitiesSegment(4, 1.0f, 2.0f, " hi");
  segment.words = std::vector<WordTiming>{utilitiesWord("hi", 1.0f, 1.5f)};
  // Taken before any call, to show at the end that neither overload touched its input.
  const TranscriptionSegment original = segment;

  const TranscriptionSegment bySeconds = TranscriptionUtilities::updateSegmentTimings(segment, 1.5f);
  // 1.5 s × 16,000 = 24,000 samples, added to the 1000 already there.
  EXPECT_EQ(bySeconds.seek, 1000 + 24000);
  EXPECT_FLOAT_EQ(bySeconds.start, 2.5f);
  EXPECT_FLOAT_EQ(bySeconds.end, 3.5f);
  // The word moves by the same 1.5 s as its segment, from 1.0–1.5 to 2.5–3.0.
  EXPECT_FLOAT_EQ((*bySeconds.words)[0].start, 2.5f);
  EXPECT_FLOAT_EQ((*bySeconds.words)[0].end, 3.0f);

  const TranscriptionSegment bySamples = TranscriptionUtilities::updateSegmentTimings(segment, std::int64_t{8000});
  // 1000 + 8000 samples; the same 8000 samples are 0.5 s for the times below.
  EXPECT_EQ(bySamples.seek, 9000);
  EXPECT_FLOAT_EQ(bySamples.start, 1.5f);
  EXPECT_FLOAT_EQ(bySamples.end, 2.5f);
  EXPECT_FLOAT_EQ((*bySamples.words)[0].start, 1.5f);
  EXPECT_FLOAT_EQ((*bySamples.words)[0].end, 2.0f);

  // Only times and seek move; the input stays as it was.
  TranscriptionSegment expectedRest = bySamples;
  // Puts the four moved fields back, so that one comparison of the whole segment covers everything
  // that should not have changed, such as id, text and tokens.
  expectedRest.seek = original.seek;
  expectedRest.start = original.start;
  expectedRest.end = original.end;
  expectedRest.words = original.words;
  EXPECT_EQ(expectedRest, original);
  EXPECT_EQ(segment, original);

  // A negative seek time truncates toward zero.
  EXPECT_EQ(TranscriptionUtilities::updateSegmentTimings(segment, -0.00005f).seek, 1000);
}

TEST(TranscriptionUtilitiesTest, FormatsSegmentsWithAndWithoutTimestamps) {
  // 1.5 and 3.25 are exact in binary, so rounding to two decimals cannot go either way; 2.4 shows
  // the padding to "2.40".
  const std::vector<TranscriptionSegment> segments = {utilitiesSegment(0, 1.5f, 3.25f, " word"),
                                                      utilitiesSegment(1, 0, 2.4f, "next")};
  EXPECT_THAT(TranscriptionUtilities::formatSegments(segments, true),
              ElementsAre("[1.50 --> 3.25]  word", "[0.00 --> 2.40] next"));
  // The leading space of " word" survives here, and with timestamps it follows the separator's own
  // space, which makes two.
  EXPECT_THAT(TranscriptionUtilities::formatSegments(segments, false), ElementsAre(" word", "next"));
  // No segments give no lines, not one empty line.
  EXPECT_TRUE(TranscriptionUtilities::formatSegments({}, true).empty());
}

TEST(TranscriptionUtilitiesTest, ComparesWordsByTheirNormalizedTexts) {
  const std::vector<WordTiming> confirmed = {utilitiesWord("Hello,", 0, 1), utilitiesWord("world", 1, 2)};
  // These times differ from the confirmed ones, so the matches below also show that the returned
  // words come from the second list. "world-wide" normalizes to "world wide", which is not
  // "world", so the prefix ends after one word.
  const std::vector<WordTiming> hypothesis = {utilitiesWord(" hello", 5, 6), utilitiesWord("world-wide", 6, 7)};
  EXPECT_THAT(TranscriptionUtilities::findLongestCommonPrefix(confirmed, hypothesis), ElementsAre(hypothesis[0]));
  EXPECT_THAT(TranscriptionUtilities::findLongestDifferentSuffix(confirmed, hypothesis), ElementsAre(hypothesis[1]));

  // Punctuation, hyphens and repeated spaces do not make a difference.
  const std::vector<WordTiming> spaced = {utilitiesWord("HELLO"), utilitiesWord("World!"),
                                          utilitiesWord("well-  known")};
  // The curly quotes drop out as punctuation, and in "well-  known" the hyphen turns into a space
  // that collapses with the two after it.
  const std::vector<WordTiming> plain = {utilitiesWord("hello"), utilitiesWord("\u201cworld\u201d"),
                                         utilitiesWord("well known"), utilitiesWord("extra")};
  // All three words of the shorter list match, so its size ends the prefix and "extra" is left as
  // the suffix.
  EXPECT_EQ(TranscriptionUtilities::findLongestCommonPrefix(spaced, plain).size(), 3u);
  EXPECT_THAT(TranscriptionUtilities::findLongestDifferentSuffix(spaced, plain), ElementsAre(plain[3]));

  // No common prefix: the whole second list differs.
  EXPECT_TRUE(TranscriptionUtilities::findLongestCommonPrefix(plain, {utilitiesWord("bye")}).empty());
  // With a prefix of length zero the cut falls at the start of the second list.
  EXPECT_THAT(TranscriptionUtilities::findLongestDifferentSuffix(plain, {utilitiesWord("bye")}),
              ElementsAre(utilitiesWord("bye")));
}

TEST(TranscriptionUtilitiesTest, MergesPresentResultsAndRenumbersTheirSegments) {
  // The ids 7, 8 and then 3 neither start at zero nor keep rising, so ids that were merely copied
  // would fail the check below.
  const auto first = utilitiesResult("a", {utilitiesSegment(7, 0, 1, "a"), utilitiesSegment(8, 1, 2, "a2")}, "de");
  const auto third = utilitiesResult("c", {utilitiesSegment(3, 20, 21, "c")}, "fr");
  const auto merged = TranscriptionUtilities::mergeTranscriptionResults({first, nullptr, third});

  // One space goes before the missing second entry and one before "c", with an empty text between
  // them.
  EXPECT_EQ(merged->text(), "a  c");
  const auto segments = merged->segments();
  // Stops the test on a wrong size, since the lines below index into the list.
  ASSERT_EQ(segments.size(), 3u);
  for (std::size_t i = 0; i < segments.size(); ++i) EXPECT_EQ(segments[i].id, static_cast<std::int64_t>(i));
  EXPECT_EQ(segments[1].text, "a2");
  EXPECT_FLOAT_EQ(segments[2].start, 20.0f);  // times are not shifted here
  // The first present result decides, although the third says "fr".
  EXPECT_EQ(merged->language(), "de");
  EXPECT_EQ(merged->seekTime(), std::nullopt);
  // The inputs keep their own ids and seek time.
  EXPECT_EQ(first->segments()[0].id, 7);
  // Still the helper's value, although the merged result has none.
  EXPECT_EQ(third->seekTime(), 2.0f);

  // Confirmed words give the text, joined without a separator.
  const auto confirmed = TranscriptionUtilities::mergeTranscriptionResults(
      {first, third}, std::vector<WordTiming>{utilitiesWord(" one"), utilitiesWord(" two")});
  // The spaces come from the words themselves, and the texts "a" and "c" are not used.
  EXPECT_EQ(confirmed->text(), " one two");
  // Confirmed words replace only the text; the segments still come from the results.
  EXPECT_EQ(confirmed->segments().size(), 3u);
}

TEST(TranscriptionUtilitiesTest, MergingNothingGivesAnEmptyEnglishResultWithZeroTimings) {
  const auto empty = TranscriptionUtilities::mergeTranscriptionResults({});
  EXPECT_EQ(empty->text(), "");
  EXPECT_TRUE(empty->segments().empty());
  EXPECT_EQ(empty->language(), "en");
  EXPECT_EQ(empty->seekTime(), std::nullopt);
  TranscriptionTimings zero;
  // The three fields are set by hand because the merge zeroes exactly these when there is nothing
  // to fold.
  zero.pipelineStart = 0;
  zero.firstTokenTime = 0;
  zero.inputAudioSeconds = 0;
  EXPECT_EQ(empty->timings(), zero);

  // Only missing results: one separator each, still nothing else.
  const auto missing = TranscriptionUtilities::mergeTranscriptionResults({nullptr, nullptr});
  // Only the second entry adds a separator. No timings are gathered from missing results, so the
  // merge takes its early return and the zero timings hold here too.
  EXPECT_EQ(missing->text(), " ");
  EXPECT_EQ(missing->timings(), zero);
}

TEST(TranscriptionUtilitiesTest, MergesTimingsByGroup) {
  // The extremes are split between the two pieces: `a` has the earlier start and the longer
  // tokenizer load, `b` the earlier first token and the longer model load. Taking a whole group
  // from one piece would fail.
  TranscriptionTimings a;
  a.pipelineStart = 100;
  a.firstTokenTime = 104;
  a.inputAudioSeconds = 30;
  a.modelLoading = 2;
  a.tokenizerLoadTime = 0.5;
  // Nonzero on purpose, to show that the merge drops both specialization times.
  a.encoderSpecializationTime = 3;
  a.decoderSpecializationTime = 4;
  a.audioLoading = 1;
  // Quarters and halves add up exactly in binary, so the sums can be compared without a tolerance.
  a.decodingNonPrediction = 0.25;
  a.totalDecodingWindows = 2;
  a.fullPipeline = 40;
  TranscriptionTimings b;
  b.pipelineStart = 130;
  b.firstTokenTime = 101;
  b.inputAudioSeconds = 12;
  b.modelLoading = 5;
  b.tokenizerLoadTime = 0.25;
  b.audioLoading = 2;
  b.decodingNonPrediction = 0.5;
  b.totalDecodingWindows = 1;
  b.fullPipeline = 35;

  // The missing result in the middle adds no timings, so it cannot pull a minimum or a sum off.
  const TranscriptionTimings merged =
      TranscriptionUtilities::mergeTranscriptionResults({utilitiesResult("a", {}, "en", a), nullptr,
                                                         utilitiesResult("b", {}, "en", b)})
          ->timings();
  EXPECT_EQ(merged.pipelineStart, 100);
  EXPECT_EQ(merged.firstTokenTime, 101);
  EXPECT_EQ(merged.modelLoading, 5);
  EXPECT_EQ(merged.tokenizerLoadTime, 0.5);
  EXPECT_EQ(merged.encoderSpecializationTime, 0);
  EXPECT_EQ(merged.decoderSpecializationTime, 0);
  EXPECT_EQ(merged.inputAudioSeconds, 42);
  EXPECT_EQ(merged.audioLoading, 3);
  EXPECT_EQ(merged.decodingNonPrediction, 0.75);
  EXPECT_EQ(merged.totalDecodingWindows, 3);
  EXPECT_EQ(merged.fullPipeline, 65);  // min(165 - 100, 75)

  // The span runs to the largest start + duration, which need not be the
  // latest start's: min(200 - 100, 110).
  a.fullPipeline = 100;
  // `a` now runs from 100 to 200 and `b` from 130 to 140. Taking the end of the latest start would
  // give 40; the largest end gives 100, which is below the sum of 110.
  b.fullPipeline = 10;
  EXPECT_EQ(TranscriptionUtilities::mergeTranscriptionResults(
                {utilitiesResult("a", {}, "en", a), utilitiesResult("b", {}, "en", b)})
                ->timings()
                .fullPipeline,
            100);
}

}  // namespace
}  // namespace lomarind
