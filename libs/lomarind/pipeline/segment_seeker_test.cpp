// The segment seeker: segments and seeks of token sequences (t = first
// timestamp + k), the silence test, and the word timings from the warping
// to the distribution over segments.
#include "libs/lomarind/pipeline/segment_seeker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "core/scratch_files.h"
#include "libs/lomarind/decoding/whisper_error.h"
#include "libs/lomarind/models/constants.h"
#include "libs/lomarind/testing/whisper_tokenizer_folder.h"

namespace lomarind {
namespace {

using ::testing::ElementsAre;
using SeekerIds = std::vector<std::int64_t>;

// The first timestamp token: 50364 + k stands for k × 0.02 s from the window's start, so 50364
// itself is 0.00 and 50464 is 2.00.
constexpr std::int64_t kSeekerT0 = 50364;
// Below the first timestamp, so it ends a token sequence without counting as a time. It is also
// passed as `specialToken`, which the seeker ignores.
constexpr std::int64_t kSeekerEot = 50257;
constexpr std::int64_t kSeekerHello = 260;  // " Hello"
constexpr std::int64_t kSeekerWorld = 265;  // " world"
// The character code doubles as the token id in the test vocabulary, as does 'H' further down.
constexpr std::int64_t kSeekerPeriod = '.';

std::int64_t seekerTime(std::int64_t k) { return kSeekerT0 + k; }

// The tokenizer is built once for the suite and shared by its tests; the seeker is stateless, so a
// fresh one per test costs nothing and no test can affect another through it.
class SegmentSeekerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // The directory has to exist before the tokenizer, whose files are written beneath it and then
    // loaded from there.
    scratch_ = new korvello::PrivateScratchDirectory(korvello::PrivateScratchDirectory::create("lomarind-seeker"));
    const auto folder = testing::writeWhisperTokenizerFolder(std::filesystem::path(scratch_->path()) / "tokenizer");
    tokenizer_ = new WhisperTokenizerWrapper(testing::loadTokenizerFolder(folder), folder);
  }
  static void TearDownTestSuite() {
    // Reverse order of creation: the tokenizer was built over a folder inside the scratch
    // directory, so it goes first.
    delete tokenizer_;
    delete scratch_;
  }

  // Builds a decoded window around the given tokens. Its no-speech probability of 0.1 lies under
  // the default threshold of 0.6, so the window is not judged silent unless a test raises it. The
  // remaining figures differ from one another, so a segment that copied the wrong one would show.
  static DecodingResult decoded(SeekerIds tokens) {
    DecodingResult result;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      // The log-probability encodes the position (0, -0.1, -0.2, ...), so a segment's slice can be
      // told apart even where the same token occurs twice, as the doubled timestamp does.
      result.tokenLogProbs.push_back({{tokens[i], -0.1f * static_cast<float>(i)}});
    }
    // Moved only after the loop, which still reads the tokens.
    result.tokens = std::move(tokens);
    result.avgLogProb = -0.2f;
    result.noSpeechProb = 0.1f;
    result.temperature = 0.4f;
    result.compressionRatio = 1.5f;
    return result;
  }

  // Runs the seeker on a window that starts at sample 32000, which is 2 s at 16 kHz, and lasts
  // 480000 samples, or 30 s. Timestamp k therefore lands at 2 + 0.02k seconds, a full advance
  // gives seek 512000, and segment ids start at 3.
  SeekPointAndSegments seek(const DecodingResult& result, const DecodingOptions& options) const {
    return seeker_.findSeekPointAndSegments(result, options, 3, 32000, 480000, 16000, kSeekerT0, kSeekerEot,
                                            *tokenizer_);
  }

  static korvello::PrivateScratchDirectory* scratch_;
  static WhisperTokenizerWrapper* tokenizer_;
  SegmentSeeker seeker_;
};

korvello::PrivateScratchDirectory* SegmentSeekerTest::scratch_ = nullptr;
WhisperTokenizerWrapper* SegmentSeekerTest::tokenizer_ = nullptr;

// Covers the ways a window can end. With a lone closing timestamp, k = 250 adds 250 × 320 = 80000
// samples to 32000, giving 112000. Where text follows the last pair and only the end token closes
// it, the seek returns to that pair: 32000 + 100 × 320 = 64000. With no pair at all, the window
// advances by its full size even if a timestamp closes the text.
TEST_F(SegmentSeekerTest, TimestampPairsCutTheWindowAndTheLastTimestampSetsTheSeek) {
  struct SeekerRow {
    const char* name;
    SeekerIds tokens;
    // Per segment: start, end, first and one past the last token position.
    std::vector<std::tuple<float, float, std::size_t, std::size_t>> segments;
    std::int64_t seek;
  };
  const std::int64_t h = kSeekerHello, t0 = seekerTime(0), t100 = seekerTime(100), t250 = seekerTime(250);
  // A segment keeps its own timestamps, so the second of a pair opens the next slice: {0, 3} is
  // followed by {3, 6}. The end token stays outside the slices cut at pairs but belongs to the
  // single segment of a window without pairs. There, k = 340 gives an end of 2 + 6.8 = 8.8 s, and
  // with no later timestamp the end is the window's, 2 + 30 = 32 s.
  const SeekerRow rows[] = {
      {"single-timestamp ending", {t0, h, t100, t100, h, t250, kSeekerEot}, {{2, 4, 0, 3}, {4, 7, 3, 6}}, 112000},
      {"no closing timestamp: the text is decoded again", {t0, h, t100, t100, h, kSeekerEot}, {{2, 4, 0, 3}}, 64000},
      {"no-timestamp ending", {t0, h, t100, t100, h, h, h}, {{2, 4, 0, 3}, {4, 4, 3, 7}}, 512000},
      {"no pair", {t0, h, seekerTime(340), kSeekerEot}, {{2, 8.8f, 0, 4}}, 512000},
      {"no timestamp above the first", {t0, h, kSeekerEot}, {{2, 32, 0, 3}}, 512000},
  };
  DecodingOptions options;
  // Leaves only the " Hello" tokens in the text, which lets the expected text be rebuilt below by
  // counting them.
  options.skipSpecialTokens = true;
  for (const SeekerRow& row : rows) {
    SCOPED_TRACE(row.name);
    const DecodingResult result = decoded(row.tokens);
    const auto [next, segments] = seek(result, options);
    EXPECT_EQ(next, row.seek);
    ASSERT_TRUE(segments);
    // Stops the row on a wrong count, since the loop indexes the segments by the expected rows.
    ASSERT_EQ(segments->size(), row.segments.size());
    for (std::size_t i = 0; i < row.segments.size(); ++i) {
      const auto& [start, end, from, to] = row.segments[i];
      const TranscriptionSegment& segment = (*segments)[i];
      EXPECT_EQ(segment.id, 3 + static_cast<std::int64_t>(i));
      EXPECT_EQ(segment.seek, 32000);
      EXPECT_FLOAT_EQ(segment.start, start);
      EXPECT_FLOAT_EQ(segment.end, end);
      const SeekerIds expectedTokens(row.tokens.begin() + static_cast<std::ptrdiff_t>(from),
                                     row.tokens.begin() + static_cast<std::ptrdiff_t>(to));
      EXPECT_EQ(segment.tokens, expectedTokens);
      ASSERT_EQ(segment.tokenLogProbs.size(), to - from);
      // Together with the size, this shows that the log-probabilities were cut at the same offset
      // as the tokens.
      EXPECT_EQ(segment.tokenLogProbs.front(), result.tokenLogProbs[from]);
      const auto hellos = std::count(expectedTokens.begin(), expectedTokens.end(), kSeekerHello);
      std::string text;
      for (int k = 0; k < hellos; ++k) text += " Hello";
      EXPECT_EQ(segment.text, text);
      EXPECT_EQ(segment.temperature, 0.4f);
      EXPECT_EQ(segment.avgLogprob, -0.2f);
      EXPECT_EQ(segment.compressionRatio, 1.5f);
      EXPECT_EQ(segment.noSpeechProb, 0.1f);
      // Words stay absent until `addWordTimestamps` fills them in; absent differs from an empty
      // list.
      EXPECT_FALSE(segment.words);
    }
  }
}

// Silence takes both conditions: 0.7 is above 0.6 and -1.5 is not above -1.0. The 340 timestamp
// would otherwise give a segment, so its absence shows that the silence test comes first.
TEST_F(SegmentSeekerTest, ASilentWindowAdvancesByItsSizeUnlessItsTextIsConfident) {
  DecodingResult result = decoded({seekerTime(0), kSeekerHello, seekerTime(340), kSeekerEot});
  result.noSpeechProb = 0.7f;
  result.avgLogProb = -1.5f;
  const DecodingOptions defaults;  // thresholds 0.6 and -1.0
  const auto [silentSeek, silent] = seek(result, defaults);
  EXPECT_EQ(silentSeek, 512000);
  EXPECT_FALSE(silent);

  // Above -1.0, confident text overrides the high no-speech probability.
  result.avgLogProb = -0.5f;
  EXPECT_TRUE(seek(result, defaults).second);
  result.avgLogProb = -1.5f;
  // With no log-probability threshold nothing can override the silence, so the no-speech
  // probability decides alone.
  DecodingOptions noLogProbThreshold;
  noLogProbThreshold.logProbThreshold.reset();
  EXPECT_FALSE(seek(result, noLogProbThreshold).second);
  // With no no-speech threshold a window is never judged silent, however poor its log-probability.
  DecodingOptions noSpeechThreshold;
  noSpeechThreshold.noSpeechThreshold.reset();
  EXPECT_TRUE(seek(result, noSpeechThreshold).second);
}

// Default options keep special tokens, so the timestamps and the end token appear as text; 340
// steps of 0.02 s read as 6.80.
TEST_F(SegmentSeekerTest, WithoutSkippingSpecialTokensTheTextHoldsTheirTexts) {
  const auto [next, segments] = seek(decoded({seekerTime(0), kSeekerHello, seekerTime(340), kSeekerEot}), {});
  ASSERT_TRUE(segments);
  EXPECT_EQ(segments->front().text, "<|0.00|> Hello<|6.80|><|endoftext|>");
}

// ---- Word timings ----

TEST(WordAlignmentTest, TheWarpingCostIsTheCheapestMonotonePath) {
  // The fixed seed gives the same generator sequence on every run, so a failure can be repeated.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> weight(-1.0, 1.0);
  word_alignment::AlignmentMatrix matrix{5, 6, {}};
  for (int i = 0; i < 30; ++i) matrix.values.push_back(weight(random));
  // Row-major lookup; the factor 6 is the column count and must change with the matrix.
  const auto at = [&](std::int64_t i, std::int64_t j) { return matrix.values[static_cast<std::size_t>(i * 6 + j)]; };

  // Every path from (0, 0) to (4, 5) by diagonal, downward and rightward steps.
  std::function<double(std::int64_t, std::int64_t)> cheapest = [&](std::int64_t i, std::int64_t j) -> double {
    const double here = -at(i, j);
    // The last cell is counted here and the first by the outermost call, so both ends belong to
    // the cost, as they do in `finalCost`.
    if (i == 4 && j == 5) return here;
    double best = std::numeric_limits<double>::infinity();
    if (i < 4 && j < 5) best = std::min(best, cheapest(i + 1, j + 1));
    if (i < 4) best = std::min(best, cheapest(i + 1, j));
    if (j < 5) best = std::min(best, cheapest(i, j + 1));
    return here + best;
  };
  const auto tables = word_alignment::warpTokensToFrames(matrix);
  const double best = cheapest(0, 0);
  // The tolerance allows for rounding, because the two sides add the same terms in opposite order.
  EXPECT_NEAR(tables.finalCost, best, 1e-12);

  // The traced path is such a path and costs as much.
  const auto path = word_alignment::traceWarpPath(tables);
  ASSERT_FALSE(path.textIndices.empty());
  // Starting at (0, 0) also shows that the -1 border entries of the tables do not lead the path.
  EXPECT_EQ(path.textIndices.front(), 0);
  EXPECT_EQ(path.timeIndices.front(), 0);
  EXPECT_EQ(path.textIndices.back(), 4);
  EXPECT_EQ(path.timeIndices.back(), 5);
  double cost = 0;
  for (std::size_t p = 0; p < path.textIndices.size(); ++p) {
    cost -= at(path.textIndices[p], path.timeIndices[p]);
    if (p == 0) continue;
    const auto di = path.textIndices[p] - path.textIndices[p - 1], dj = path.timeIndices[p] - path.timeIndices[p - 1];
    // Rows and columns may advance by one or stay, but not both stay: a path never goes back,
    // skips a cell or repeats one.
    EXPECT_TRUE((di == 1 || di == 0) && (dj == 1 || dj == 0) && di + dj > 0) << "step " << p;
  }
  EXPECT_NEAR(cost, best, 1e-12);
}

// Weights of +1 in each token's block of frames and -1 elsewhere: the
// warping follows the blocks, so token k starts at its block's first frame.
std::shared_ptr<korvello::MLMultiArray> blockWeights(const std::vector<std::int64_t>& blockStarts,
                                                     std::int64_t frames, std::int64_t rows) {
  auto weights = korvello::MLMultiArray::make({rows, frames}, korvello::MLMultiArrayDataType::float16);
  for (std::int64_t r = 0; r < rows; ++r) {
    // Linear index into the row-major array, one row of `frames` values per token.
    for (std::int64_t f = 0; f < frames; ++f) weights->setFloatValue(r * frames + f, -1.0f);
  }
  for (std::size_t k = 0; k < blockStarts.size(); ++k) {
    // A block ends where the next begins, and the last runs to the final frame: starts 0 and 10
    // over 20 frames give 0-9 and 10-19.
    const std::int64_t end = k + 1 < blockStarts.size() ? blockStarts[k + 1] : frames;
    for (std::int64_t f = blockStarts[k]; f < end; ++f) {
      weights->setFloatValue(static_cast<std::int64_t>(k) * frames + f, 1.0f);
    }
  }
  return weights;
}

// The durations sort to 0.04, 0.1, 0.5, 0.6, 0.74, whose middle element is the median of 0.5; no
// word here exceeds the maximum of 1.0.
TEST_F(SegmentSeekerTest, AHandWorkedWindowGetsItsWordTimes) {
  // Tokens <|0.00|> " Hello" " world" "." <|2.00|> over blocks starting at
  // frames 0, 5, 30, 60, 62 of 100 (one unused row below): word times
  // 0-0.1, 0.1-0.6, 0.6-1.2, 1.2-1.24, 1.24-1.98, median 0.5, max 1.0. The
  // period joins " world"; at a seek of 10 s the segment's 3 text tokens
  // take " Hello" (10.1-10.6) and " world." (10.6-11.2), and the segment
  // shrinks to them.
  TranscriptionSegment segment;
  // The two timestamps take part in the alignment but are not text tokens, so they receive no word
  // in the result.
  segment.tokens = {seekerTime(0), kSeekerHello, kSeekerWorld, kSeekerPeriod, seekerTime(100)};
  // Logarithms of round probabilities, so that the word probabilities come back as 0.8 and 0.9.
  segment.tokenLogProbs = {{{seekerTime(0), 0.0f}},
                           {{kSeekerHello, std::log(0.8f)}},
                           {{kSeekerWorld, std::log(0.9f)}},
                           {{kSeekerPeriod, std::log(0.5f)}},
                           {{seekerTime(100), 0.0f}}};
  segment.start = 10.0f;
  segment.end = 12.0f;
  // Six rows for five tokens: surplus rows are accepted, too few would be refused.
  const auto weights = blockWeights({0, 5, 30, 60, 62}, 100, 6);
  const auto timed = seeker_.addWordTimestamps({segment}, *weights, *tokenizer_, 160000, 480000,
                                               Constants::defaultPrependPunctuations,
                                               Constants::defaultAppendPunctuations, 10.0f, {}, {});
  ASSERT_TRUE(timed);
  ASSERT_EQ(timed->size(), 1u);
  const TranscriptionSegment& out = timed->front();
  // The segment came in as 10 to 12 s; its bounds now follow its first and last word.
  EXPECT_FLOAT_EQ(out.start, 10.1f);
  EXPECT_FLOAT_EQ(out.end, 11.2f);
  ASSERT_TRUE(out.words);
  ASSERT_EQ(out.words->size(), 2u);
  const WordTiming& hello = (*out.words)[0];
  const WordTiming& world = (*out.words)[1];
  EXPECT_EQ(hello.word, " Hello");
  EXPECT_EQ(hello.tokens, SeekerIds{kSeekerHello});
  EXPECT_FLOAT_EQ(hello.start, 10.1f);
  EXPECT_FLOAT_EQ(hello.end, 10.6f);
  EXPECT_FLOAT_EQ(hello.probability, 0.8f);
  EXPECT_EQ(world.word, " world.");
  EXPECT_EQ(world.tokens, (SeekerIds{kSeekerWorld, kSeekerPeriod}));
  EXPECT_FLOAT_EQ(world.start, 10.6f);
  // The joined period ran to 1.24 s, but the word keeps its own end of 1.2 s.
  EXPECT_FLOAT_EQ(world.end, 11.2f);
  EXPECT_FLOAT_EQ(world.probability, 0.9f);  // the period brings its tokens, not its probability
}

// The two segments' tokens are aligned as one sequence, so " Hello" and "H" form a single word
// across the boundary. Such an alignment yields an empty word list, not an absent one, and leaves
// the segment bounds as they came.
TEST_F(SegmentSeekerTest, ASingleWordGivesEveryoneEmptyWordsAndEmptyWeightsAreRefused) {
  TranscriptionSegment first, second;
  first.tokens = {kSeekerHello};
  first.tokenLogProbs = {{{kSeekerHello, 0.0f}}};
  first.start = 1;
  first.end = 2;
  second.tokens = {'H'};  // no space: the same word
  second.tokenLogProbs = {{{'H', 0.0f}}};
  second.start = 2;
  second.end = 3;
  const auto weights = blockWeights({0, 10}, 20, 2);
  const auto timed = seeker_.addWordTimestamps({first, second}, *weights, *tokenizer_, 0, 480000, "", "", 0, {}, {});
  ASSERT_TRUE(timed);
  ASSERT_EQ(timed->size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ((*timed)[i].words, std::vector<WordTiming>{});
    EXPECT_EQ((*timed)[i].start, i == 0 ? 1.0f : 2.0f);
    EXPECT_EQ((*timed)[i].end, i == 0 ? 2.0f : 3.0f);
  }

  // An array without dimensions has no row length to work with, so the call must throw before it
  // reads a weight.
  const auto shapeless = korvello::MLMultiArray::make({}, korvello::MLMultiArrayDataType::float16);
  try {
    (void)seeker_.addWordTimestamps({first}, *shapeless, *tokenizer_, 0, 480000, "", "", 0, {}, {});
    // Reached only if the call returns; without it a missing exception would pass unnoticed.
    ADD_FAILURE() << "no error";
  } catch (const WhisperError& error) {
    EXPECT_EQ(error, WhisperError::segmentingFailed("Invalid shape in alignmentWeights"));
  }
}

// The probability is fixed at 0.5, so whole words can be compared without regard to which part of
// a joined word supplied it.
WordTiming seekerWord(std::string text, std::vector<std::int64_t> tokens, float start, float end) {
  return {std::move(text), std::move(tokens), start, end, 0.5f};
}

// Of the durations 0, 0.4, 0.6 and 1.2 the zero is dropped; index 3 / 2 = 1 of the rest is 0.6,
// doubled to 1.2.
TEST_F(SegmentSeekerTest, TheMedianIsTheMiddlePositiveDurationCappedAtSevenTenths) {
  const std::vector<WordTiming> mixed = {seekerWord("a", {}, 0, 0), seekerWord("b", {}, 0, 0.4f),
                                         seekerWord("c", {}, 1, 1.6f), seekerWord("d", {}, 2, 3.2f)};
  const auto constraints = seeker_.calculateWordDurationConstraints(mixed);
  EXPECT_FLOAT_EQ(constraints.median, 0.6f);
  EXPECT_FLOAT_EQ(constraints.max, 1.2f);
  // Durations 0.8, 0.9 and 1.0 have the median 0.9, cut to 0.7. The maximum is taken from the
  // capped value, hence 1.4 and not 1.8.
  const auto capped = seeker_.calculateWordDurationConstraints(
      {seekerWord("a", {}, 0, 0.8f), seekerWord("b", {}, 1, 1.9f), seekerWord("c", {}, 2, 3)});
  EXPECT_FLOAT_EQ(capped.median, 0.7f);
  EXPECT_FLOAT_EQ(capped.max, 1.4f);
  // Without words the median is 0, and so is its double.
  EXPECT_EQ(seeker_.calculateWordDurationConstraints({}).max, 0.0f);
}

TEST_F(SegmentSeekerTest, LongWordsAtASentenceMarkAreCutToTheMaximum) {
  // The mark lasts 2 s and the word after it 2.5 s, both over the maximum of 1. Cutting them from
  // opposite sides opens a pause from 1.5 to 4.0 s between the sentences.
  const auto marks = seeker_.truncateLongWordsAtSentenceBoundaries(
      {seekerWord(" a", {}, 0, 0.5f), seekerWord(".", {}, 0.5f, 2.5f), seekerWord(" b", {}, 2.5f, 5)}, 1.0f);
  EXPECT_FLOAT_EQ(marks[1].end, 1.5f);    // the mark ends a maximum after its start
  EXPECT_FLOAT_EQ(marks[2].start, 4.0f);  // the word after it starts a maximum before its end
  EXPECT_FLOAT_EQ(marks[0].end, 0.5f);
  const auto first = seeker_.truncateLongWordsAtSentenceBoundaries({seekerWord(".", {}, 0, 3)}, 1.0f);
  EXPECT_FLOAT_EQ(first[0].end, 3.0f);  // the first word is never cut
}

// Joined words concatenate text and tokens in spoken order but keep the times of the word, not of
// the mark: " (Hello" starts at 0.2, where "Hello" does, although the parenthesis began at 0. In
// the last row the comma is removed together with its token 4.
TEST(WordAlignmentTest, PunctuationJoinsItsNeighbours) {
  struct PunctuationRow {
    const char* name;
    std::vector<WordTiming> words;
    std::vector<WordTiming> expected;
  };
  const PunctuationRow rows[] = {
      {"a period after a word",
       {seekerWord(" Hello", {1}, 0, 1), seekerWord(".", {2}, 1, 1.2f)},
       {seekerWord(" Hello.", {1, 2}, 0, 1)}},
      {"an opening parenthesis before a word",
       {seekerWord(" (", {3}, 0, 0.2f), seekerWord("Hello", {1}, 0.2f, 1)},
       {seekerWord(" (Hello", {3, 1}, 0.2f, 1)}},
      {"a spaced comma after a word",
       {seekerWord(" Hello", {1}, 0, 1), seekerWord(" ,", {4}, 1, 1.1f)},
       {seekerWord(" Hello ,", {1, 4}, 0, 1)}},
      {"a comma after a word that ends with a space stays alone and goes",
       {seekerWord(" Hello ", {1}, 0, 1), seekerWord(",", {4}, 1, 1.1f)},
       {seekerWord(" Hello ", {1}, 0, 1)}},
  };
  for (const PunctuationRow& row : rows) {
    EXPECT_EQ(word_alignment::attachPunctuation(row.words, Constants::defaultPrependPunctuations,
                                                Constants::defaultAppendPunctuations),
              row.expected)
        << row.name;
  }
}

// Both words go to the one segment, whose two text tokens match their one token each. Half the
// median of 0.4 is 0.2, and the move back is the smaller of that and the gap: 0.8 - 0.2 = 0.6 in
// the first row, 0.6 - 0.1 = 0.5 in the second.
TEST_F(SegmentSeekerTest, ShortWordsStartEarlierAndALongFirstWordAfterAPauseIsShortened) {
  struct MoveRow {
    const char* name;
    std::vector<WordTiming> words;
    float median;
    float lastSpeech;
    std::vector<std::pair<float, float>> times;
    std::pair<float, float> segment;
  };
  // In the last two rows the maximum is 1.0. A first word of 1.5 s ending at 3 then starts at 2.
  // If the second word is also too long, the shared boundary moves to 4.5 - 1 = 3.5, and the first
  // word runs from 2.5 to it.
  const MoveRow rows[] = {
      {"a short word 0.3 s after the previous one moves back half the median",
       {seekerWord(" a", {1}, 0, 0.5f), seekerWord(" b", {2}, 0.8f, 0.85f)},
       0.4f, 0, {{0, 0.5f}, {0.6f, 0.85f}}, {0, 0.85f}},
      {"with 0.1 s it moves back to the previous end",
       {seekerWord(" a", {1}, 0, 0.5f), seekerWord(" b", {2}, 0.6f, 0.65f)},
       0.4f, 0, {{0, 0.5f}, {0.5f, 0.65f}}, {0, 0.65f}},
      {"a long first word 3 s after the last speech keeps the maximum",
       {seekerWord(" a", {1}, 1.5f, 3), seekerWord(" b", {2}, 3, 3.4f)},
       0.5f, 0, {{2, 3}, {3, 3.4f}}, {2, 3.4f}},
      {"and shares a long second word's time",
       {seekerWord(" a", {1}, 1.5f, 3), seekerWord(" b", {2}, 3, 4.5f)},
       0.5f, 0, {{2.5f, 3.5f}, {3.5f, 4.5f}}, {2.5f, 4.5f}},
  };
  for (const MoveRow& row : rows) {
    SCOPED_TRACE(row.name);
    TranscriptionSegment segment;
    segment.tokens = {1, 2};
    // Zero bounds in the input, so the ends expected below can only come from the words.
    segment.start = 0;
    segment.end = 0;
    // The maximum is passed as twice the median, the relation `calculateWordDurationConstraints`
    // produces.
    const auto out = seeker_.updateSegmentsWithWordTimings({segment}, row.words, 0, row.lastSpeech, row.median,
                                                           2 * row.median, *tokenizer_);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_TRUE(out[0].words);
    ASSERT_EQ(out[0].words->size(), row.times.size());
    for (std::size_t i = 0; i < row.times.size(); ++i) {
      EXPECT_FLOAT_EQ((*out[0].words)[i].start, row.times[i].first) << i;
      EXPECT_FLOAT_EQ((*out[0].words)[i].end, row.times[i].second) << i;
    }
    EXPECT_FLOAT_EQ(out[0].start, row.segment.first);
    EXPECT_FLOAT_EQ(out[0].end, row.segment.second);
  }
}

// The gap is measured across the segment boundary. With the seek added, the second word starts at
// 2.5 s, a full second after the previous end, so half the median of 0.4 limits the move: 2.5 -
// 0.2 = 2.3.
TEST_F(SegmentSeekerTest, AShortFirstWordOfALaterSegmentMovesTowardsThePreviousSegmentsEnd) {
  TranscriptionSegment first, second;
  first.tokens = {1};
  first.start = 0;
  first.end = 1;
  second.tokens = {2};
  second.start = 1.5f;
  second.end = 1.55f;
  // Word times are relative to the window; the seek of 16000 samples adds 1 s to them. One text
  // token per segment sends one word to each.
  const auto out = seeker_.updateSegmentsWithWordTimings(
      {first, second}, {seekerWord(" a", {1}, 0, 0.5f), seekerWord(" b", {2}, 1.5f, 1.55f)}, 16000, 0, 0.4f, 0.8f,
      *tokenizer_);
  ASSERT_EQ(out.size(), 2u);
  // At the seek of 1 s: the first segment ends at 1.5; the second word, 0.05 s long, moves back 0.2 s.
  EXPECT_FLOAT_EQ(out[0].end, 1.5f);
  EXPECT_FLOAT_EQ((*out[1].words)[0].start, 2.3f);
  // The segment's start follows its moved first word.
  EXPECT_FLOAT_EQ(out[1].start, 2.3f);
}

}  // namespace
}  // namespace lomarind
