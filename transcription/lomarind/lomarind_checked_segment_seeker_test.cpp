// The checked segment seeker: windows and attempts counted from the
// window loop's own temperatures, refused windows, the first reason kept,
// and word timestamps that are the library seeker's until a refusal.
#include "transcription/lomarind/lomarind_checked_segment_seeker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "core/scratch_files.h"
#include "libs/lomarind/pipeline/transcribe_task.h"
#include "libs/lomarind/testing/whisper_tokenizer_folder.h"

namespace korvello {
namespace {

using CheckedMetrics = LomarindCheckedSegmentSeeker::Metrics;
using FailureCase = RecognitionFragmentFailure::Case;

// Time tokens count up from this one; 100 further on stands for 2 s, so each step is 0.02 s.
constexpr std::int64_t kCheckedTimeToken = 50364;
constexpr std::int64_t kCheckedEndToken = 50257;
constexpr std::int64_t kCheckedHello = 260;

// Shares one tokenizer among the tests, since writing and loading its folder is needed only once.
// The tests themselves keep no state here: each makes its own seekers.
class CheckedSegmentSeekerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // The scratch directory comes first because the tokenizer folder is written inside it.
    scratch_ = new PrivateScratchDirectory(PrivateScratchDirectory::create("checked-seeker"));
    const auto folder = lomarind::testing::writeWhisperTokenizerFolder(std::filesystem::path(scratch_->path()) / "tok");
    tokenizer_ = new lomarind::WhisperTokenizerWrapper(lomarind::testing::loadTokenizerFolder(folder), folder);
  }
  static void TearDownTestSuite() {
    // Reverse order of creation: the tokenizer goes before the directory that holds its folder.
    delete tokenizer_;
    delete scratch_;
  }

  // Hello from 0 s to 2 s, decoded at `temperature`.
  static lomarind::DecodingResult decodedAt(float temperature, std::optional<lomarind::DecodingFallback> fallback = {}) {
    lomarind::DecodingResult result;
    result.tokens = {kCheckedTimeToken, kCheckedHello, kCheckedTimeToken + 100, kCheckedEndToken};
    // One entry per token, so that the log probabilities stay parallel to the tokens.
    for (std::int64_t token : result.tokens) result.tokenLogProbs.push_back({{token, -0.1f}});
    result.avgLogProb = -0.2f;
    result.noSpeechProb = 0.1f;
    result.compressionRatio = 1.5f;
    // The attempt count is derived from this value and the options alone.
    result.temperature = temperature;
    result.fallback = std::move(fallback);
    return result;
  }

  // A template, so that the checked seeker and the library's own get identical arguments and their
  // answers can be compared directly.
  template <class Seeker>
  static lomarind::SeekPointAndSegments seekWith(const Seeker& seeker, const lomarind::DecodingResult& result,
                                                 const lomarind::DecodingOptions& options = {}) {
    // The window starts at sample 32,000, 2 s in at 16,000 per second, and is 480,000 samples or
    // 30 s long.
    return seeker.findSeekPointAndSegments(result, options, 2, 32000, 480000, 16000, kCheckedTimeToken, kCheckedEndToken,
                                           *tokenizer_);
  }

  template <class Seeker>
  static std::optional<std::vector<lomarind::TranscriptionSegment>> wordsWith(const Seeker& seeker) {
    lomarind::TranscriptionSegment segment;
    segment.tokens = {kCheckedHello};
    segment.tokenLogProbs = {{{kCheckedHello, 0.0f}}};
    segment.start = 1;
    segment.end = 2;
    const auto weights = MLMultiArray::make({2, 20}, MLMultiArrayDataType::float16);
    // Fills all 2 × 20 weights: the first ten high, the other thirty low.
    for (std::int64_t i = 0; i < 40; ++i) weights->setFloatValue(i, i < 10 ? 1.0f : -1.0f);
    return seeker.addWordTimestamps({segment}, *weights, *tokenizer_, 0, 480000, "", "", 0, {}, {});
  }

  static lomarind::DecodingFallback refused(std::string reason) { return {true, std::move(reason)}; }

  static PrivateScratchDirectory* scratch_;
  static lomarind::WhisperTokenizerWrapper* tokenizer_;
};

PrivateScratchDirectory* CheckedSegmentSeekerTest::scratch_ = nullptr;
lomarind::WhisperTokenizerWrapper* CheckedSegmentSeekerTest::tokenizer_ = nullptr;

// Checks the attempt count against the temperatures the library itself would try, then against
// increments that give no usable quotient.
TEST_F(CheckedSegmentSeekerTest, AttemptsFollowTheTemperatureOfEachWindow) {
  const lomarind::DecodingOptions options;  // 0.0 rising by 0.2
  const auto temperatures = lomarind::fallbackTemperatures(options);
  ASSERT_EQ(temperatures.size(), 6u);
  struct AttemptRow {
    float temperature;
    std::int64_t attempts;
  };
  // With a start of 0.0 and steps of 0.2, 0.6 is three fallbacks and so four attempts, and 1.0 is
  // five and so six. The last row lies two steps below the start, which is clamped to the single
  // first attempt.
  const AttemptRow rows[] = {{temperatures[0].toFloat(), 1}, {temperatures[3].toFloat(), 4},
                             {temperatures[5].toFloat(), 6}, {-0.4f, 1}};
  for (const AttemptRow& row : rows) {
    // A new seeker for each row keeps the expected window count at 1.
    LomarindCheckedSegmentSeeker seeker;
    (void)seekWith(seeker, decodedAt(row.temperature), options);
    EXPECT_EQ(seeker.metrics(), (CheckedMetrics{1, row.attempts})) << row.temperature;
  }
  LomarindCheckedSegmentSeeker flat;
  lomarind::DecodingOptions noIncrement;
  // A zero increment returns before the division, so 0.8 counts no fallback.
  noIncrement.temperatureIncrementOnFallback = 0;
  (void)seekWith(flat, decodedAt(0.8f), noIncrement);
  lomarind::DecodingOptions tiny;
  // Dividing 1e30 by the smallest positive float overflows to infinity, which the finiteness check
  // catches before the cast to an integer.
  tiny.temperatureIncrementOnFallback = std::numeric_limits<float>::denorm_min();
  (void)seekWith(flat, decodedAt(1e30f), tiny);  // a quotient past every integer counts no fallback
  // Two windows with one attempt each.
  EXPECT_EQ(flat.metrics(), (CheckedMetrics{2, 2}));
}

// The order matters: the comparison of word timestamps has to run before the first refusal,
// because every later request on the same seeker throws.
TEST_F(CheckedSegmentSeekerTest, AcceptedWindowsAreTheLibrarySeekersAndRefusedOnesEndTheWindow) {
  LomarindCheckedSegmentSeeker seeker;
  const lomarind::SegmentSeeker library;
  // A fallback record alone is no refusal; only its needsFallback flag decides, whatever reason it
  // carries.
  const auto accepted = seekWith(seeker, decodedAt(0.0f, lomarind::DecodingFallback{false, "logProbThreshold"}));
  EXPECT_EQ(accepted, seekWith(library, decodedAt(0.0f)));
  ASSERT_TRUE(accepted.second && !accepted.second->empty());
  EXPECT_EQ(wordsWith(seeker), wordsWith(library));
  EXPECT_EQ(seeker.rejection(), std::nullopt);

  // Decoded at 1.0, this window stands for six attempts.
  const auto rejected = seekWith(seeker, decodedAt(1.0f, refused("logProbThreshold")));
  EXPECT_EQ(rejected.first, 32000 + 480000);
  EXPECT_EQ(rejected.second, std::nullopt);
  (void)seekWith(seeker, decodedAt(0.0f, refused("compressionRatioThreshold")));
  // Refused windows are counted too: one attempt for the accepted window, six for the one at 1.0
  // and one for the last, 8 in all.
  EXPECT_EQ(seeker.metrics(), (CheckedMetrics{3, 1 + 6 + 1}));
  ASSERT_TRUE(seeker.rejection());
  // The second refusal had a different reason and must not replace the first.
  EXPECT_EQ(seeker.rejection()->errorCase(), FailureCase::decodingLogProbabilityThreshold);
  try {
    (void)wordsWith(seeker);
    ADD_FAILURE() << "word timestamps after a refusal";
  } catch (const RecognitionFragmentFailure& failure) {
    EXPECT_EQ(failure.errorCase(), FailureCase::decodingLogProbabilityThreshold);
  }
  // Later windows are still answered.
  EXPECT_EQ(seekWith(seeker, decodedAt(0.0f)), seekWith(library, decodedAt(0.0f)));
}

// Three threshold reasons have a failure case of their own; the others listed here fall back to
// exhausted retries.
TEST_F(CheckedSegmentSeekerTest, EachFallbackReasonGivesItsFailure) {
  const std::pair<const char*, FailureCase> rows[] = {
      {"compressionRatioThreshold", FailureCase::decodingCompressionRatioThreshold},
      {"logProbThreshold", FailureCase::decodingLogProbabilityThreshold},
      {"firstTokenLogProbThreshold", FailureCase::decodingFirstTokenLogProbabilityThreshold},
      {"noSpeechThreshold", FailureCase::decodingRetriesExhausted},
      {"", FailureCase::decodingRetriesExhausted},
  };
  for (const auto& [reason, expected] : rows) {
    // The first rejection sticks, so each reason needs a fresh seeker.
    LomarindCheckedSegmentSeeker seeker;
    (void)seekWith(seeker, decodedAt(0.0f, refused(reason)));
    ASSERT_TRUE(seeker.rejection()) << reason;
    EXPECT_EQ(seeker.rejection()->errorCase(), expected) << reason;
  }
}

}  // namespace
}  // namespace korvello
