// The decoding kernels: the compression ratio, the token samplers, the
// logits filters and the window prompt, against numpy's oracle cases
// (tools/make_decoding_oracles.py) and hand-checked examples.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <deque>
#include <limits>
#include <random>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/scratch_files.h"
#include "libs/lomarind/decoding/logits_filtering.h"
#include "libs/lomarind/decoding/text_decoding.h"
#include "libs/lomarind/decoding/text_utilities.h"
#include "libs/lomarind/decoding/token_sampling.h"
#include "libs/lomarind/decoding/whisper_error.h"
#include "libs/lomarind/testing/captured_log.h"
#include "libs/lomarind/testing/forwarding_whisper_tokenizer.h"
#include "libs/lomarind/testing/scripted_text_decoding.h"
#include "libs/lomarind/testing/whisper_tokenizer_folder.h"
#include "platform/accelerate/half.h"

namespace lomarind {
namespace {

using korvello::Json;
using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;
using korvello::testing::blockingWait;
using ::testing::ElementsAre;
using MaskRanges = std::vector<std::pair<std::int64_t, std::int64_t>>;

// The bit pattern of negative infinity in float16. Masks are recognised by their exact bits,
// without converting to float.
constexpr std::uint16_t kKernelMaskedBits = 0xFC00;

const Json& kernelOracles() {
  static const Json oracles = korvello::parseJson(korvello::readFileContents(KORVELLO_LOMARIND_DECODING_ORACLES));
  return oracles;
}

// Ids for the small vocabulary of the oracle cases. They replace the defaults of SpecialTokens,
// which the fixture for Whisper's own ids uses further down.
SpecialTokens oracleSpecialTokens() {
  const Json& s = kernelOracles().at("special");
  SpecialTokens special;
  special.endToken = s.at("endToken");
  special.specialTokenBegin = s.at("specialTokenBegin");
  special.startOfTranscriptToken = s.at("startOfTranscriptToken");
  special.translateToken = s.at("translateToken");
  special.transcribeToken = s.at("transcribeToken");
  special.noSpeechToken = s.at("noSpeechToken");
  special.noTimestampsToken = s.at("noTimestampsToken");
  special.englishToken = s.at("englishToken");
  special.startOfPreviousToken = s.at("startOfPreviousToken");
  special.timeTokenBegin = s.at("timeTokenBegin");
  special.whitespaceToken = s.at("whitespaceToken");
  return special;
}

// Float16 logits of shape [1, 1, V] holding the bit patterns.
MultiArrayRef kernelLogitsFromBits(const std::vector<std::uint16_t>& bits) {
  auto logits = MLMultiArray::make({1, 1, static_cast<std::int64_t>(bits.size())}, MLMultiArrayDataType::float16);
  // Copies the bits as they are. Converting through float is avoided, so the sampler sees exactly
  // the logits the oracle was computed from.
  std::copy(bits.begin(), bits.end(), static_cast<std::uint16_t*>(logits->dataPointer()));
  return logits;
}

// Rounds to float16 first, as that is the type the kernels read. Values such as 1.5, 2 and 20 are
// exact in it, so the tests may compare them for equality.
MultiArrayRef kernelLogits(const std::vector<float>& values) {
  std::vector<std::uint16_t> bits(values.size());
  korvello::accelerate::convertFloatToHalf(values.data(), bits.data(), values.size());
  return kernelLogitsFromBits(bits);
}

// Collects the masked ids as half-open ranges in rising order. Masked ids 4, 5 and 9 give {4, 6}
// and {9, 10}. A logit that was negative infinity before the filter ran is counted as well.
MaskRanges maskedRangesOf(const MLMultiArray& logits) {
  MaskRanges ranges;
  const auto* bits = static_cast<const std::uint16_t*>(logits.dataPointer());
  for (std::int64_t i = 0; i < logits.count(); ++i) {
    if (bits[i] != kKernelMaskedBits) continue;
    // The last range ends just before i, so it grows by one. This is why two neighbouring masks
    // set by different rules read as a single range.
    if (!ranges.empty() && ranges.back().second == i) {
      ranges.back().second = i + 1;
    } else {
      ranges.emplace_back(i, i + 1);
    }
  }
  return ranges;
}

MaskRanges jsonRanges(const Json& ranges) {
  MaskRanges out;
  for (const Json& r : ranges) out.emplace_back(r.at(0).get<std::int64_t>(), r.at(1).get<std::int64_t>());
  return out;
}

// Hands out the queued 24-bit draws, little-endian, three bytes each.
class QueuedDraws final : public RandomBytesSource {
public:
  explicit QueuedDraws(std::vector<std::uint32_t> draws) : draws_(draws.begin(), draws.end()) {}
  // Insists on three bytes per call, so a sampler that asked for another amount, or drew more
  // often than scripted, fails the test instead of getting made-up bytes.
  void fill(std::span<std::uint8_t> bytes) override {
    ASSERT_EQ(bytes.size(), 3u);
    ASSERT_FALSE(draws_.empty()) << "more draws than scripted";
    const std::uint32_t draw = draws_.front();
    draws_.pop_front();
    // The lowest byte goes first: 0xABCDEF is handed out as EF, CD, AB.
    for (std::size_t i = 0; i < 3; ++i) bytes[i] = static_cast<std::uint8_t>(draw >> (8 * i));
  }
  // Lets a test check that a draw really was taken, which the picked token alone does not show.
  std::size_t left() const { return draws_.size(); }

private:
  std::deque<std::uint32_t> draws_;
};

DecodingOptions optionsWithTopK(std::int64_t topK) {
  DecodingOptions options;
  options.topK = topK;
  return options;
}

template <class Body>
WhisperError kernelWhisperError(Body body) {
  try {
    body();
  } catch (const WhisperError& error) {
    return error;
  }
  ADD_FAILURE() << "no WhisperError";
  return WhisperError::initializationError("none");
}

// --- Compression ratio -------------------------------------------------------

std::string inflatedRaw(const std::string& stream) {
  z_stream inflater{};
  // Negative window bits tell zlib to expect a raw deflate stream without header or checksum. With
  // a positive value a raw stream would be rejected.
  EXPECT_EQ(inflateInit2(&inflater, -15), Z_OK);
  // The output has to fit here in one go, because inflate is called once with Z_FINISH. Longer
  // input than the few bytes used below needs a larger buffer.
  std::string out(4096, '\0');
  inflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  inflater.avail_in = static_cast<uInt>(stream.size());
  inflater.next_out = reinterpret_cast<Bytef*>(out.data());
  inflater.avail_out = static_cast<uInt>(out.size());
  // Z_STREAM_END means the final block was reached, so a truncated stream fails here.
  EXPECT_EQ(inflate(&inflater, Z_FINISH), Z_STREAM_END);
  out.resize(inflater.total_out);
  inflateEnd(&inflater);
  return out;
}

TEST(CompressionRatioTest, TokensAreMeasuredAsLittleEndianInt32sOfARawDeflateStream) {
  const std::vector<std::int64_t> ids{1, 2, 3};
  const auto bytes = text_utilities_detail::tokenBytes(ids);
  ASSERT_TRUE(bytes);
  // The length is given because the bytes contain zeros, at which a plain C string would end.
  EXPECT_EQ(*bytes, std::string("\x01\0\0\0\x02\0\0\0\x03\0\0\0", 12));
  const auto stream = text_utilities_detail::rawDeflate(*bytes);
  ASSERT_TRUE(stream);
  EXPECT_EQ(inflatedRaw(*stream), *bytes);  // raw: no zlib header in front
  // Three ids of four bytes are 12 bytes, divided by the compressed size.
  EXPECT_FLOAT_EQ(TextUtilities::compressionRatio(ids), 12.0f / static_cast<float>(stream->size()));

  // 200 equal ids are 800 bytes. A ratio above 24 means that they shrink to 33 bytes or fewer.
  EXPECT_GT(TextUtilities::compressionRatio(std::vector<std::int64_t>(200, 50363)), 2.4f * 10);
  // An id of 2 to the power of 40 does not fit into an int32, so there are no bytes to measure and
  // the ratio is infinite.
  EXPECT_EQ(TextUtilities::compressionRatio(std::vector<std::int64_t>{1, std::int64_t{1} << 40}),
            std::numeric_limits<float>::infinity());
}

TEST(CompressionRatioTest, TextIsMeasuredOverItsUtf8BytesAndEmptyOrBrokenTextIsInfinite) {
  EXPECT_FLOAT_EQ(TextUtilities::compressionRatio("abc"),
                  3.0f / static_cast<float>(text_utilities_detail::rawDeflate("abc")->size()));
  // Each letter takes two bytes in UTF-8. Counting letters would give half the expected ratio.
  const std::string umlauts = "\u00FC\u00F6\u00E4";  // six bytes, three letters
  EXPECT_FLOAT_EQ(TextUtilities::compressionRatio(umlauts),
                  6.0f / static_cast<float>(text_utilities_detail::rawDeflate(umlauts)->size()));

  // Captures messages from here on. Empty text must stay silent although its ratio is infinite
  // too, so the log is checked for emptiness before the broken text is tried.
  testing::CapturedLog log;
  EXPECT_EQ(TextUtilities::compressionRatio(""), std::numeric_limits<float>::infinity());
  EXPECT_TRUE(log.messages.empty());
  // The bytes FF and FE never occur in valid UTF-8. The result is the same as for empty text, and
  // only the log tells the two apart.
  EXPECT_EQ(TextUtilities::compressionRatio(std::string("\xFF\xFE", 2)), std::numeric_limits<float>::infinity());
  EXPECT_THAT(log.messages, ElementsAre("String encoding error"));
}

// --- Samplers ----------------------------------------------------------------

TEST(TokenSamplerTest, GreedyPicksMatchTheOracle) {
  for (const Json& c : kernelOracles().at("greedy")) {
    const auto logits = kernelLogitsFromBits(c.at("logits").get<std::vector<std::uint16_t>>());
    GreedyTokenSampler sampler(0.0f, 500, DecodingOptions());
    const SampledToken picked = sampler.nextToken(*logits);
    EXPECT_EQ(picked.token, c.at("token").get<std::int64_t>());
    EXPECT_NEAR(picked.logProb, c.at("logProb").get<double>(), 1e-4);

    // Temperature 1 with one candidate: the same token and log-probability.
    auto draws = std::make_shared<QueuedDraws>(std::vector<std::uint32_t>{0xABCDEF});
    GreedyTokenSampler topOne(1.0f, 500, optionsWithTopK(1), draws);
    EXPECT_EQ(topOne.nextToken(*logits), picked);
    EXPECT_EQ(draws->left(), 0u);

    // A negative zero is greedy too and draws nothing.
    GreedyTokenSampler negativeZero(-0.0f, 500, optionsWithTopK(1),
                                    std::make_shared<QueuedDraws>(std::vector<std::uint32_t>{}));
    EXPECT_EQ(negativeZero.nextToken(*logits), picked);
  }
}

TEST(TokenSamplerTest, TopKDrawsMatchTheOracle) {
  for (const Json& c : kernelOracles().at("topK")) {
    const auto logits = kernelLogitsFromBits(c.at("logits").get<std::vector<std::uint16_t>>());
    // One queued draw per case: a sampler that drew twice for one token would run into the empty
    // queue.
    auto draws = std::make_shared<QueuedDraws>(std::vector<std::uint32_t>{c.at("bits").get<std::uint32_t>()});
    // The temperature is stored as float16 bits, so converting them gives the same value the
    // oracle used, without decimal rounding.
    GreedyTokenSampler sampler(korvello::accelerate::halfToFloat(c.at("temperature").get<std::uint16_t>()), 500,
                               optionsWithTopK(c.at("k")), draws);
    const SampledToken picked = sampler.nextToken(*logits);
    EXPECT_EQ(picked.token, c.at("token").get<std::int64_t>()) << "k " << c.at("k") << ", bits " << c.at("bits");
    EXPECT_NEAR(picked.logProb, c.at("logProb").get<double>(), 1e-4);
  }
}

TEST(TokenSamplerTest, ADrawOnACumulativeSumTakesTheNextCandidate) {
  // Four equal candidates: probabilities 1/4 each, sums 1/4, 1/2, 3/4, 1 exactly.
  std::vector<float> values(600, -std::numeric_limits<float>::infinity());
  // Every other logit is negative infinity and has probability zero, so just these four ids can be
  // drawn. They are set out of order to show that the candidate order comes from the ids.
  for (int i : {9, 3, 7, 5}) values[static_cast<std::size_t>(i)] = 1.5f;
  const auto logits = kernelLogits(values);
  // A draw stands for bits / 2^24. So 1 << 22 is exactly 1/4, the first cumulative sum, and must
  // move on to the second candidate, 5. The largest draw lies just below 1 and still falls to the
  // last candidate, 9.
  struct DrawCase {
    std::uint32_t bits;
    std::int64_t token;
  };
  // Candidates in order 3, 5, 7, 9 (lower id first among equals).
  for (const DrawCase& c :
       {DrawCase{0, 3}, DrawCase{1u << 22, 5}, DrawCase{1u << 23, 7}, DrawCase{(1u << 24) - 1, 9}}) {
    GreedyTokenSampler sampler(1.0f, 500, optionsWithTopK(4), std::make_shared<QueuedDraws>(std::vector{c.bits}));
    const SampledToken picked = sampler.nextToken(*logits);
    EXPECT_EQ(picked.token, c.token) << "draw " << c.bits;
    EXPECT_NEAR(picked.logProb, std::log(0.25), 1e-6);
  }
}

// topK must lie between 1 and the vocabulary size, here 600, so 601 is the first value that is too
// large.
TEST(TokenSamplerTest, TopKOutsideTheVocabularyIsRefusedOnlyWhenDrawing) {
  const auto logits = kernelLogits(std::vector<float>(600, 0.5f));
  for (std::int64_t k : {0, -3, 601}) {
    GreedyTokenSampler sampler(0.7f, 500, optionsWithTopK(k));
    const WhisperError error = kernelWhisperError([&] { sampler.nextToken(*logits); });
    EXPECT_EQ(error.errorCode(), WhisperError::Code::decodingFailed) << k;
    EXPECT_THAT(error.message(), ::testing::HasSubstr("topK")) << k;
    GreedyTokenSampler greedy(0.0f, 500, optionsWithTopK(k));
    // At temperature zero the same bad topK is not looked at. All 600 logits are equal, and the
    // lowest id wins the tie, hence 0.
    EXPECT_EQ(greedy.nextToken(*logits).token, 0);
  }
  // Logits for two positions are refused even by the greedy path, since the sampler expects a
  // single row.
  const auto wide = MLMultiArray::make({1, 2, 600}, MLMultiArrayDataType::float16);
  GreedyTokenSampler sampler(0.0f, 500, DecodingOptions());
  EXPECT_EQ(kernelWhisperError([&] { sampler.nextToken(*wide); }).errorCode(), WhisperError::Code::decodingFailed);
}

TEST(TokenSamplerTest, UpdateAppendsOneAndCompletesAtEndOfTextAndFinalizeClosesTheSequence) {
  std::vector<float> values(600, 0.0f);
  // The best token is the end token, which is what makes the first update report completion.
  values[500] = 9.0f;
  GreedyTokenSampler sampler(0.0f, 500, DecodingOptions());
  const SamplingResult ended = blockingWait([&]() {
    return sampler.update({501, 510, 7}, kernelLogits(values), {0, 0});
  });
  // The picked token goes behind the three given ones, and one log-probability behind the two
  // given ones.
  EXPECT_THAT(ended.tokens, ElementsAre(501, 510, 7, 500));
  ASSERT_EQ(ended.logProbs.size(), 3u);  // the lists need not be equally long
  EXPECT_TRUE(ended.completed);
  // Id 42 now beats the end token, 10 against 9, so the sequence stays open. Empty lists are a
  // valid start.
  values[42] = 10.0f;
  const SamplingResult going = blockingWait([&]() { return sampler.update({}, kernelLogits(values), {}); });
  EXPECT_THAT(going.tokens, ElementsAre(42));
  EXPECT_FALSE(going.completed);

  // finalize appends the end token with log-probability 0 unless the list already ends in it: the
  // empty list and {501, 7} grow by one, while {501, 500} comes back unchanged. Calling it on a
  // finished sequence therefore does no harm.
  EXPECT_EQ(sampler.finalize({}, {}), (SamplingResult{{500}, {0.0f}, true}));
  EXPECT_EQ(sampler.finalize({501, 500}, {0.0f, -0.5f}), (SamplingResult{{501, 500}, {0.0f, -0.5f}, true}));
  EXPECT_EQ(sampler.finalize({501, 7}, {0.0f, -0.5f}), (SamplingResult{{501, 7, 500}, {0.0f, -0.5f, 0.0f}, true}));
}

TEST(TokenSamplerDeathTest, BeamSearchNeedsOneCandidateAndIsNotImplemented) {
  // In this style the child process runs the test binary again instead of just continuing after a
  // fork, which matters when other threads may already exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const BeamSearchTokenSampler beams(5, 500, 1.0f);
  EXPECT_EQ(beams.maxCandidates, 5);
  // Beam size 5 with patience 1.0 gives 5 candidates above. Size 1 with patience 0.5 comes to half
  // a candidate, and the constructor ends the process.
  EXPECT_DEATH(BeamSearchTokenSampler(1, 500, 0.5f), "Lomarind/TokenSampler: .*Invalid beam size 1 or patience 0.5");
  BeamSearchTokenSampler sampler(2, 500, 1.0f);
  // The expected message is a regular expression, so its parentheses have to be escaped.
  // Constructing the sampler succeeds, and only the call dies.
  EXPECT_DEATH(sampler.finalize({}, {}), "Not implemented: finalize\\(tokens:logProbs:\\)");
}

// --- Filters -----------------------------------------------------------------

TEST(LogitsFiltersTest, MasksMatchTheOracle) {
  const SpecialTokens special = oracleSpecialTokens();
  for (const Json& c : kernelOracles().at("filters")) {
    const std::string kind = c.at("filter");
    const auto tokens = c.at("tokens").get<std::vector<std::int64_t>>();
    std::shared_ptr<LogitsFiltering> filter;
    if (kind == "timestampRules") {
      filter = std::make_shared<TimestampRulesFilter>(special, c.at("sampleBegin"), std::nullopt, c.at("multilingual"));
    } else if (kind == "suppressTokens") {
      filter = std::make_shared<SuppressTokensFilter>(c.at("suppressTokens").get<std::vector<std::int64_t>>());
    } else if (kind == "suppressBlank") {
      filter = std::make_shared<SuppressBlankFilter>(special, c.at("sampleBegin"));
    } else {
      // Reached for any kind not named above, so a new kind in the oracle file needs its own
      // branch or it is read as a language case.
      const auto languages = c.at("languageTokens").get<std::vector<std::int64_t>>();
      filter = std::make_shared<LanguageLogitsFilter>(std::set<std::int64_t>(languages.begin(), languages.end()),
                                                      kernelOracles().at("vocabulary"), c.at("sampleBegin"));
    }
    auto logits = kernelLogitsFromBits(c.at("logits").get<std::vector<std::uint16_t>>());
    // The filter must return the very array it was given, changed in place. The masks are then
    // read from that same array.
    EXPECT_EQ(filter->filterLogits(logits, tokens), logits);
    EXPECT_EQ(maskedRangesOf(*logits), jsonRanges(c.at("masked")))
        << kind << " over " << ::testing::PrintToString(tokens) << ", forced " << c.value("timestampForced", false);
  }
}

class WhisperLogitsFiltersTest : public ::testing::Test {
protected:
  // Ids run from 0 to 51864, which leaves 1501 timestamps from 50364 on.
  static constexpr std::int64_t kVocabulary = 51865;
  // Whisper's ids: text below 50257, timestamps from 50364.
  static constexpr std::int64_t kTb = 50364;
  static constexpr std::int64_t kEot = 50257;
  static constexpr std::int64_t kText = 72;

  // Flat logits but for one clear text favourite, so the probability test stays quiet.
  static MultiArrayRef favouringText() {
    std::vector<float> values(kVocabulary, 0.0f);
    // The 1501 timestamps at logit 0 have a combined log mass of ln 1501, about 7.3. That stays
    // well below 20, so the rule that compares timestamps with text does not add masks to the
    // grammar cases.
    values[kText] = 20.0f;
    values[kEot] = 20.0f;  // still the best below the timestamps once text is closed
    return kernelLogits(values);
  }
  SpecialTokens special_;  // Whisper's defaults
};

TEST_F(WhisperLogitsFiltersTest, SuppressionSkipsNegativeAndTooLargeIdsAndLogsTheSentinelOnce) {
  testing::CapturedLog log;
  // Of the four ids only 13 and 220 can be masked: -1 is negative, and 51870 lies beyond the
  // vocabulary.
  const SuppressTokensFilter filter({-1, kVocabulary + 5, 13, 220});
  // The message comes from the constructor. The two filter calls below must not add another, or
  // the log would fill up with one line per decoded token.
  EXPECT_EQ(log.messages.size(), 1u);
  EXPECT_THAT(log.messages, ElementsAre(::testing::StartsWith("SuppressTokensFilter: ignoring negative ids")));
  // Two different histories, because the result must not depend on the tokens decoded so far.
  for (const std::vector<std::int64_t>& tokens : {std::vector<std::int64_t>{50258}, {50258, 50364, 7, 8}}) {
    auto logits = favouringText();
    filter.filterLogits(logits, tokens);
    EXPECT_EQ(maskedRangesOf(*logits), (MaskRanges{{13, 14}, {220, 221}}));
  }
  auto untouched = favouringText();
  // The vocabulary size itself is the first id out of range. This second filter logs its own
  // message, which makes two in total.
  SuppressTokensFilter({-1, kVocabulary}).filterLogits(untouched, {});
  EXPECT_TRUE(maskedRangesOf(*untouched).empty());
  EXPECT_EQ(log.messages.size(), 2u);

  // Blank suppression applies only while the token count equals sampleBegin. With 2 tokens the
  // whitespace token 220 and the end token are masked; once a third token is there, nothing is.
  const SuppressBlankFilter blank(special_, 2);
  auto first = favouringText();
  blank.filterLogits(first, {50258, kTb});
  EXPECT_EQ(maskedRangesOf(*first), (MaskRanges{{220, 221}, {kEot, kEot + 1}}));
  auto later = favouringText();
  blank.filterLogits(later, {50258, kTb, kText});
  EXPECT_TRUE(maskedRangesOf(*later).empty());
}

TEST_F(WhisperLogitsFiltersTest, TimestampRulesFollowTheGrammar) {
  struct RuleCase {
    const char* name;
    // For a multilingual model the rules wait for a task token among the first three tokens.
    // Without one there nothing is masked, even if a task token follows later.
    bool multilingual;
    std::int64_t sampleBegin;
    std::vector<std::int64_t> tokens;
    // The complete set of masks, so ids that must stay open are checked too. After [text, tb+10],
    // for example, tb+10 itself remains allowed because repeating it closes the segment.
    MaskRanges masked;
  };
  const std::int64_t noTs = special_.noTimestampsToken;
  // Adjacent masks read as one range: the no-timestamps token sits right below tb.
  const MaskRanges onlyNoTimestamps{{noTs, noTs + 1}};
  // In the second case four tokens fall short of sampleBegin 5, so even the no-timestamps token
  // stays open. After [tb+4, text] the mask ends at tb+5, so a new segment cannot begin at the
  // time the last one began.
  const RuleCase cases[] = {
      {"task token at 2: rules from 3", true, 3, {50258, 50259, 50359}, onlyNoTimestamps},
      {"sampleBegin past the task token", true, 5, {50258, 50259, 50359, kTb}, {}},
      {"no task token among the first three", true, 3, {50361, 7, 8, 50258, 50259, 50359, kTb, kText}, {}},
      {"[text, tb+10]: close, and no earlier timestamp",
       false,
       2,
       {50258, kTb, kText, kTb + 10},
       {{0, kEot}, {noTs, kTb + 10}}},
      {"[tb+10, tb+10]: a closed pair, no timestamp",
       false,
       2,
       {50258, kTb, kTb + 10, kTb + 10},
       {{noTs, kVocabulary}}},
      {"[tb+4, text]: the next timestamp above tb+4", false, 2, {50258, kTb, kTb + 4, kText}, {{noTs, kTb + 5}}},
      {"a lone first timestamp", false, 2, {50258, kTb, kTb + 4}, {{noTs, kVocabulary}}},
  };
  for (const RuleCase& c : cases) {
    const TimestampRulesFilter filter(special_, c.sampleBegin, std::nullopt, c.multilingual);
    auto logits = favouringText();
    filter.filterLogits(logits, c.tokens);
    EXPECT_EQ(maskedRangesOf(*logits), c.masked) << c.name;
  }
}

TEST_F(WhisperLogitsFiltersTest, TheTimestampMassMustExceedTheBestTextTokenStrictly) {
  const TimestampRulesFilter filter(special_, 2, std::nullopt, false);
  // Opens only the given ids, all with logit 2, runs the filter at the first sampled position and
  // returns the text logit, which is negative infinity if the text was masked.
  const auto run = [&](std::vector<std::int64_t> open) {
    std::vector<float> values(kVocabulary, -std::numeric_limits<float>::infinity());
    for (std::int64_t id : open) values[static_cast<std::size_t>(id)] = 2.0f;
    auto logits = kernelLogits(values);
    filter.filterLogits(logits, {50258, kTb});
    return logits->floatValue(kText);
  };
  EXPECT_EQ(run({kText, kTb + 3}), 2.0f);  // log Σ exp equals the text logit: nothing masked
  // Two timestamps at logit 2 have the combined mass 2 + ln 2, about 2.69. That exceeds the text
  // logit of 2, so text is masked although neither timestamp beats it alone.
  EXPECT_EQ(run({kText, kTb + 3, kTb + 4}), -std::numeric_limits<float>::infinity());
}

TEST_F(WhisperLogitsFiltersTest, GreedyDecodingUnderTheRulesNeverGoesBackInTime) {
  // Small vocabulary, many timestamps, logits that swing between text and
  // timestamps: every run must keep the grammar.
  const SpecialTokens special = oracleSpecialTokens();
  const std::int64_t vocabulary = 600;
  const std::int64_t tb = special.timeTokenBegin;
  const TimestampRulesFilter filter(special, 2, std::nullopt, false);
  GreedyTokenSampler sampler(0.0f, special.endToken, DecodingOptions());
  // The seed is fixed, but the standard leaves the algorithms of the distributions open, so the
  // values may differ between libraries. The checks below therefore test rules and no particular
  // tokens.
  std::mt19937 random(77);
  std::normal_distribution<float> noise(0.0f, 2.0f);
  std::uniform_real_distribution<float> swing(-4.0f, 6.0f);
  // A pool of noise rows keeps the 30,000 steps cheap; each step adds its own swing.
  std::vector<std::vector<float>> rows(64, std::vector<float>(static_cast<std::size_t>(vocabulary)));
  for (auto& row : rows) {
    for (float& v : row) v = noise(random);
    // Lowers the end token by three standard deviations of the noise, so that most runs are not
    // cut short at once.
    row[static_cast<std::size_t>(special.endToken)] -= 6.0f;
  }
  std::uniform_int_distribution<std::size_t> pick(0, rows.size() - 1);
  int timestampsSeen = 0;
  for (int run = 0; run < 1000; ++run) {
    // These two tokens are the prompt, matching the sampleBegin of 2 given to the filter. The
    // check below starts at index 2 for the same reason.
    std::vector<std::int64_t> tokens{special.startOfTranscriptToken, tb};
    for (int step = 0; step < 30; ++step) {
      std::vector<float> values = rows[pick(random)];
      const float bias = swing(random);
      // All timestamps get the same bias, which moves the balance between text and timestamps from
      // step to step but leaves their order among themselves to the noise.
      for (std::int64_t i = tb; i < vocabulary; ++i) values[static_cast<std::size_t>(i)] += bias;
      auto logits = kernelLogits(values);
      filter.filterLogits(logits, tokens);
      // The filter has masked the logits in place, so the sampler picks among the ids the rules
      // still allow.
      const std::int64_t next = sampler.nextToken(*logits).token;
      tokens.push_back(next);
      if (next == special.endToken) break;
    }
    // Holds the last timestamp sampled in this run. It survives text in between, whereas run_
    // counts timestamps that directly follow each other.
    std::optional<std::int64_t> previous;
    std::size_t run_ = 0;
    for (std::size_t i = 2; i < tokens.size(); ++i) {
      // Every id below tb ends a row of timestamps, special ids included.
      if (tokens[i] < tb) {
        run_ = 0;
        continue;
      }
      ++timestampsSeen;
      ASSERT_LT(++run_, 3u) << "three timestamps in a row in run " << run;
      if (previous) {
        ASSERT_GE(tokens[i], *previous) << "a decreasing timestamp in run " << run;
        // An equal timestamp is allowed only directly after its twin. The sequence tb+10, tb+10
        // passes, but tb+10, text, tb+10 fails, since a new segment must start later.
        if (tokens[i] == *previous) {
          ASSERT_EQ(tokens[i - 1], *previous) << "a repeat that closes nothing, run " << run;
        }
      }
      previous = tokens[i];
    }
  }
  EXPECT_GT(timestampsSeen, 1000);  // the runs did exercise the rules
}

// --- Window prompt -----------------------------------------------------------

// A decoder with chosen sizes and tokenizer, for the shared tensor operations.
class SizedTextDecoding final : public TextDecoding {
public:
  std::shared_ptr<const WhisperTokenizer> words;
  bool multilingual = false;
  // An empty optional stands for a size the model does not reveal. The test of missing sizes
  // clears them one by one to see which is reported first.
  std::optional<std::int64_t> e, l, w;

  std::shared_ptr<const WhisperTokenizer> tokenizer() const override { return words; }
  void setTokenizer(std::shared_ptr<const WhisperTokenizer> t) override { words = std::move(t); }
  bool isModelMultilingual() const override { return multilingual; }
  void setIsModelMultilingual(bool m) override { multilingual = m; }
  bool supportsWordTimestamps() const override { return false; }
  std::optional<std::int64_t> logitsSize() const override { return std::nullopt; }
  // The braces give an empty optional here, meaning no filter list at all, rather than a list
  // without entries.
  std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> logitsFilters() const override { return {}; }
  void setLogitsFilters(std::optional<std::vector<std::shared_ptr<LogitsFiltering>>>) override {}
  std::optional<std::int64_t> kvCacheEmbedDim() const override { return e; }
  std::optional<std::int64_t> kvCacheMaxSequenceLength() const override { return l; }
  std::optional<std::int64_t> windowSize() const override { return w; }
  std::optional<std::int64_t> embedSize() const override { return std::nullopt; }
  korvello::Task<std::shared_ptr<TextDecoderOutputType>> predictLogits(
      std::shared_ptr<const TextDecoderInputType>) override {
    // The co_return is what makes this body a coroutine and produces the Task.
    co_return nullptr;
  }
  korvello::Task<DecodingResult> decodeText(std::shared_ptr<const AudioEncoderOutputType>,
                                            std::shared_ptr<DecodingInputsType>, std::shared_ptr<TokenSampling>,
                                            DecodingOptions, TranscriptionCallback) override {
    co_return DecodingResult{};
  }
  korvello::Task<DecodingResult> detectLanguage(std::shared_ptr<const AudioEncoderOutputType>,
                                                std::shared_ptr<DecodingInputsType>, std::shared_ptr<TokenSampling>,
                                                DecodingOptions, brintholm::Float16) override {
    co_return DecodingResult{};
  }
};

class WindowPromptTest : public ::testing::Test {
protected:
  // The tokenizer is made once and shared by all tests of the suite, then deleted after the last
  // of them. Tests that need other behaviour wrap it or replace it in their own decoder.
  static void SetUpTestSuite() { suite_ = new testing::SuiteWhisperTokenizer("lomarind-prompt-test"); }
  static void TearDownTestSuite() { delete suite_; }
  // Returns a new decoder on each call, so a test may change sizes or tokenizer without affecting
  // another case. The lengths 224 and 1500 return in the shapes checked below.
  static std::shared_ptr<SizedTextDecoding> sizedDecoder() {
    auto decoder = std::make_shared<SizedTextDecoding>();
    decoder->words = suite_->tokenizer();
    decoder->e = 3;
    decoder->l = 224;
    decoder->w = 1500;
    return decoder;
  }
  static testing::SuiteWhisperTokenizer* suite_;
};

testing::SuiteWhisperTokenizer* WindowPromptTest::suite_ = nullptr;

// The upper end is excluded: idRange(89, 200) gives 111 ids.
std::vector<std::int64_t> idRange(std::int64_t from, std::int64_t to) {
  std::vector<std::int64_t> ids;
  for (std::int64_t i = from; i < to; ++i) ids.push_back(i);
  return ids;
}

TEST_F(WindowPromptTest, PromptsFollowTheOptions) {
  constexpr std::int64_t sot = 50258, en = 50259, de = 50261, transcribe = 50359, translate = 50358, tb = 50364,
                         noTs = 50363, previous = 50361;
  // Starts from default options, lets the callback change them and wraps the result in an
  // optional, because a case without any options must be distinguishable from one with defaults.
  const auto options = [](auto change) {
    DecodingOptions o;
    change(o);
    return std::optional<DecodingOptions>(o);
  };
  std::vector<std::int64_t> longHistory = idRange(0, 200);
  longHistory[150] = 50300;  // special: dropped
  // The history is cut to its last 111 entries, 89 to 199, before special ids are dropped, so 110
  // remain. Dropping first would let id 88 in as well.
  std::vector<std::int64_t> expectedHistory = idRange(89, 200);
  std::erase(expectedHistory, 150);
  std::vector<std::int64_t> withHistory{previous};
  withHistory.insert(withHistory.end(), expectedHistory.begin(), expectedHistory.end());
  withHistory.insert(withHistory.end(), {sot, tb});
  // 1 + 111 + 4 prompt tokens leave room for 106 prefix tokens (222 − 116).
  std::vector<std::int64_t> fullPrompt{previous};
  for (std::int64_t i = 89; i < 200; ++i) fullPrompt.push_back(i);
  fullPrompt.insert(fullPrompt.end(), {sot, en, transcribe, tb});
  // The prefix keeps its end, not its beginning: the last 106 of 300 ids are 194 to 299.
  for (std::int64_t i = 194; i < 300; ++i) fullPrompt.push_back(i);

  struct PromptCase {
    const char* name;
    bool multilingual;
    // Hides the translate token from the decoder, so that asking for a translation has to fall
    // back to transcribe.
    bool hideTranslate;
    std::optional<DecodingOptions> options;
    std::vector<std::int64_t> prompt;
  };
  const PromptCase cases[] = {
      {"no options, even multilingual", true, false, std::nullopt, {sot}},
      {"monolingual: no language or task", false, false, DecodingOptions(), {sot, tb}},
      {"without timestamps", false, false, options([](auto& o) { o.withoutTimestamps = true; }), {sot, noTs}},
      {"multilingual defaults to English", true, false, DecodingOptions(), {sot, en, transcribe, tb}},
      {"German translation",
       true,
       false,
       options([](auto& o) {
         o.language = "de";
         o.task = DecodingTask::translate;
       }),
       {sot, de, translate, tb}},
      {"an unknown language is English",
       true,
       false,
       options([](auto& o) { o.language = "xx"; }),
       {sot, en, transcribe, tb}},
      {"a missing task token is transcribe",
       true,
       true,
       options([](auto& o) { o.task = DecodingTask::translate; }),
       {sot, en, transcribe, tb}},
      {"previous text: the last 111, text only", false, false, options([&](auto& o) { o.promptTokens = longHistory; }),
       withHistory},
      {"previous text of special tokens only adds nothing",
       false,
       false,
       options([](auto& o) {
         o.promptTokens = std::vector<std::int64_t>{50300, 50301};
       }),
       {sot, tb}},
      {"a prefix, text only",
       false,
       false,
       options([](auto& o) {
         o.prefixTokens = std::vector<std::int64_t>{5, 50300, 6};
       }),
       {sot, tb, 5, 6}},
      {"a prefix after a long prompt fills up to 222", true, false, options([&](auto& o) {
         o.promptTokens = idRange(89, 200);
         o.prefixTokens = idRange(0, 300);
       }),
       fullPrompt},
  };
  for (const PromptCase& c : cases) {
    auto decoder = sizedDecoder();
    decoder->multilingual = c.multilingual;
    if (c.hideTranslate) {
      // The wrapper forwards to the shared tokenizer except for the names in the set, which leaves
      // the suite's tokenizer unchanged for the next case.
      decoder->words =
          std::make_shared<testing::ForwardingWhisperTokenizer>(suite_->tokenizer(), std::set<std::string>{"<|translate|>"});
    }
    auto inputs = decoder->prepareDecoderInputs({});
    auto& typed = dynamic_cast<DecodingInputs&>(*inputs);
    // Sets both masks at position 0 to the opposite of what the prefill must leave there. Without
    // this the checks would pass on the values that prepareDecoderInputs had already written.
    typed.kvCacheUpdateMask()->setFloatValue(0, 0);
    typed.decoderKeyPaddingMask()->setFloatValue(0, -10000);
    typed.keyCache()->setFloatValue(5, 1.5f);
    const auto same = blockingWait([&]() { return decoder->prefillDecoderInputs(inputs, c.options); });
    // Compares pointers: the prefill changes the given inputs and returns them instead of building
    // new ones.
    EXPECT_EQ(same, inputs) << c.name;
    EXPECT_EQ(inputs->initialPrompt(), c.prompt) << c.name;
    EXPECT_EQ(typed.kvCacheUpdateMask()->floatValue(0), 1) << c.name;
    EXPECT_EQ(typed.decoderKeyPaddingMask()->floatValue(0), 0) << c.name;
    EXPECT_EQ(typed.keyCache()->floatValue(5), 1.5f) << c.name;  // caches are left as they are
  }
  // Confirms that the hand-built expectation really reaches the limit: 116 prompt tokens and 106
  // prefix tokens.
  EXPECT_EQ(fullPrompt.size(), 222u);
}

TEST_F(WindowPromptTest, PreparedInputsAreReadyForPositionZeroAndMissingSizesAreNamedInOrder) {
  auto decoder = sizedDecoder();
  const auto inputs = decoder->prepareDecoderInputs({50258});
  const auto& typed = dynamic_cast<const DecodingInputs&>(*inputs);
  EXPECT_EQ(typed.keyCache()->shape(), (std::vector<std::int64_t>{1, 3, 1, 224}));
  EXPECT_EQ(typed.valueCache()->dataType(), MLMultiArrayDataType::float16);
  EXPECT_EQ(typed.alignmentWeights()->shape(), (std::vector<std::int64_t>{224, 1500}));
  EXPECT_EQ(typed.kvCacheUpdateMask()->dataType(), MLMultiArrayDataType::int32);
  EXPECT_EQ(typed.inputIds()->shape(), (std::vector<std::int64_t>{1}));
  // The first position, its neighbour and the last of 224. Only position 0 may be open, with 1 in
  // the update mask and 0 in the padding mask, where -10000 closes a position.
  for (std::int64_t i : {0, 1, 223}) {
    EXPECT_EQ(typed.kvCacheUpdateMask()->floatValue(i), i == 0 ? 1 : 0);
    EXPECT_EQ(typed.decoderKeyPaddingMask()->floatValue(i), i == 0 ? 0 : -10000);
  }

  struct MissingCase {
    std::optional<std::int64_t> e, l, w;
    const char* message;
  };
  // The first case lacks all three sizes and must name the embedding dimension. Each further case
  // supplies one more size, which fixes the order in which they are examined.
  for (const MissingCase& c :
       {MissingCase{std::nullopt, std::nullopt, std::nullopt, "Unable to determine kvCacheEmbedDim"},
        MissingCase{3, std::nullopt, std::nullopt, "Unable to determine kvCacheMaxSequenceLength"},
        MissingCase{3, 224, std::nullopt, "Unable to determine encoderOutputDim"}}) {
    decoder->e = c.e;
    decoder->l = c.l;
    decoder->w = c.w;
    EXPECT_EQ(kernelWhisperError([&] { decoder->prepareDecoderInputs({}); }),
              WhisperError::prepareDecoderInputsFailed(c.message));
  }

  auto silent = sizedDecoder();
  silent->words = nullptr;
  // The inputs come from a complete decoder, so the missing tokenizer is the only thing left to
  // complain about. It is needed even when no options are given.
  const auto usable = sizedDecoder()->prepareDecoderInputs({});
  EXPECT_EQ(
      kernelWhisperError([&] { blockingWait([&]() { return silent->prefillDecoderInputs(usable, std::nullopt); }); }),
      WhisperError::tokenizerUnavailable("Tokenizer is unavailable"));
  // These inputs implement the interface but are not DecodingInputs, so the prefill has no masks
  // it could reset and must refuse before it changes the prompt.
  const auto foreign = std::make_shared<testing::ForeignDecodingInputs>();
  // Held here: the prefill runs after the call that starts it has returned.
  auto sized = sizedDecoder();
  EXPECT_EQ(kernelWhisperError([&] {
              blockingWait([&]() { return sized->prefillDecoderInputs(foreign, DecodingOptions()); });
            }),
            WhisperError::prepareDecoderInputsFailed("Unable to cast decoderInputs to DecodingInputs"));
  EXPECT_EQ(foreign->initialPrompt(), (std::vector<std::int64_t>{50258, 50364}));  // nothing written
}

}  // namespace
}  // namespace lomarind
