// Word timings over model output that does not fit the tokens: too few rows
// of alignment weights, or a tokenizer whose words claim more tokens than
// the window has. Both are refused before anything is read, which the
// address sanitizer build checks.
#include <gtest/gtest.h>

#include <functional>

#include "core/scratch_files.h"
#include "libs/lomarind/decoding/whisper_error.h"
#include "libs/lomarind/models/constants.h"
#include "libs/lomarind/pipeline/segment_seeker.h"
#include "libs/lomarind/testing/whisper_tokenizer_folder.h"

namespace lomarind {
namespace {

constexpr std::int64_t kBoundsHello = 260;
constexpr std::int64_t kBoundsWorld = 265;

// The fixture tokenizer with its word split rewritten.
class SplitRewritingTokenizer final : public WhisperTokenizer {
public:
  // Shares ownership of the base tokenizer, so the wrapper stays usable for as long as it lives.
  // Only the word split differs; the other calls are passed through unchanged.
  SplitRewritingTokenizer(std::shared_ptr<const WhisperTokenizer> base, std::function<void(WordTokens&)> rewrite)
      : base_(std::move(base)), rewrite_(std::move(rewrite)) {}

  std::vector<std::int64_t> encode(const std::string& text) const override { return base_->encode(text); }
  std::string decode(const std::vector<std::int64_t>& tokens) const override { return base_->decode(tokens); }
  std::optional<std::int64_t> convertTokenToId(const std::string& token) const override {
    return base_->convertTokenToId(token);
  }
  std::optional<std::string> convertIdToToken(std::int64_t id) const override { return base_->convertIdToToken(id); }
  const SpecialTokens& specialTokens() const override { return base_->specialTokens(); }
  const std::set<std::int64_t>& allLanguageTokens() const override { return base_->allLanguageTokens(); }
  WordTokens splitToWordTokens(const std::vector<std::int64_t>& tokenIds) const override {
    // The base splits first and the rewrite then edits that result in place, so each row of a test
    // states only how its split departs from a correct one.
    WordTokens split = base_->splitToWordTokens(tokenIds);
    rewrite_(split);
    return split;
  }

private:
  std::shared_ptr<const WhisperTokenizer> base_;
  std::function<void(WordTokens&)> rewrite_;
};

class WordTimestampsBoundsTest : public ::testing::Test {
protected:
  // Built once before the first test and deleted after the last, so the tests share one tokenizer
  // and must not change it.
  static void SetUpTestSuite() { suite_ = new testing::SuiteWhisperTokenizer("lomarind-bounds"); }
  static void TearDownTestSuite() { delete suite_; }

  // One segment of four tokens: <|0.00|> " Hello" " world" <|1.00|>.
  static TranscriptionSegment boundsSegment() {
    TranscriptionSegment segment;
    segment.tokens = {50364, kBoundsHello, kBoundsWorld, 50414};
    // Each token gets a list of one entry keyed by its own id, which is what the last row of the
    // table below takes away.
    for (std::int64_t token : segment.tokens) segment.tokenLogProbs.push_back({{token, -0.1f}});
    segment.end = 1;
    return segment;
  }

  // Turns the outcome into one string to compare: the error's message, or "accepted" when the call
  // returns. Any other type of exception passes through and fails the test.
  static std::string refusal(const TranscriptionSegment& segment, const korvello::MLMultiArray& weights,
                             const WhisperTokenizer& tokenizer) {
    try {
      (void)SegmentSeeker().addWordTimestamps({segment}, weights, tokenizer, 0, 480000,
                                              Constants::defaultPrependPunctuations,
                                              Constants::defaultAppendPunctuations, 0, {}, {});
    } catch (const WhisperError& error) {
      EXPECT_EQ(error.errorCode(), WhisperError::Code::segmentingFailed);
      return error.message();
    }
    return "accepted";
  }

  static testing::SuiteWhisperTokenizer* suite_;
};

testing::SuiteWhisperTokenizer* WordTimestampsBoundsTest::suite_ = nullptr;

TEST_F(WordTimestampsBoundsTest, WeightsWithFewerRowsThanTokensAreRefused) {
  // Three rows against the four tokens of boundsSegment, one short.
  const auto threeRows = korvello::MLMultiArray::make({3, 50}, korvello::MLMultiArrayDataType::float16);
  EXPECT_EQ(refusal(boundsSegment(), *threeRows, *suite_->tokenizer()), "Alignment weights hold fewer rows than tokens");
  // Rows spread over leading dimensions count alike: [1, 4, 50] holds four.
  const auto fourRows = korvello::MLMultiArray::make({1, 4, 50}, korvello::MLMultiArrayDataType::float16);
  // Also the counterpart to the refusal above: with enough rows the same segment and tokenizer go
  // through.
  EXPECT_EQ(refusal(boundsSegment(), *fourRows, *suite_->tokenizer()), "accepted");
}

TEST_F(WordTimestampsBoundsTest, WordsClaimingMoreTokensThanTheWindowHasAreRefused) {
  struct BoundsRow {
    const char* name;
    std::function<void(WordTokens&)> rewrite;
    bool dropLastLogProb;
  };
  const BoundsRow rows[] = {
      {"a word with an extra token", [](WordTokens& s) { s.wordTokens.back().push_back(7); }, false},
      {"an extra word", [](WordTokens& s) {
         // Both lists grow together, so they stay the same length and only the number of claimed
         // tokens is off.
         s.words.push_back(" again");
         s.wordTokens.push_back({kBoundsHello});
       }, false},
      {"a word without tokens", [](WordTokens& s) { s.wordTokens[1].clear(); }, false},
      {"fewer log-probabilities than tokens", [](WordTokens&) {}, true},
  };
  // Four rows are enough for the four tokens, so the row check passes and the refusal has to come
  // from the word check, as the expected message confirms.
  const auto weights = korvello::MLMultiArray::make({4, 50}, korvello::MLMultiArrayDataType::float16);
  for (const BoundsRow& row : rows) {
    // Names the row in a failure, since all rows share one expectation.
    SCOPED_TRACE(row.name);
    const SplitRewritingTokenizer tokenizer(suite_->tokenizer(), row.rewrite);
    // Made anew for each row, so the changed log-probabilities of one row do not reach the next.
    TranscriptionSegment segment = boundsSegment();
    // The list is replaced, not removed: there are still four lists for four tokens, but the last
    // has no entry under its token's id.
    if (row.dropLastLogProb) segment.tokenLogProbs.back() = {{1, -0.1f}};  // no entry for its token
    EXPECT_EQ(refusal(segment, *weights, tokenizer), "Word tokens reach past the aligned tokens");
  }
  // A rewrite that changes nothing is accepted, so the refusals above come from the rewritten
  // splits and not from the wrapper.
  EXPECT_EQ(refusal(boundsSegment(), *weights, SplitRewritingTokenizer(suite_->tokenizer(), [](WordTokens&) {})),
            "accepted");
}

}  // namespace
}  // namespace lomarind
