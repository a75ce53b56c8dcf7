// The pipeline utilities: clip ranges, appending PCM buffers, the model
// size from dimensions, the listing of model folders and the text helpers.
#include "libs/lomarind/pipeline/pipeline_utilities.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "libs/lomarind/models/constants.h"
#include "libs/lomarind/testing/captured_log.h"

namespace lomarind {
namespace {

using korvello::AudioFormat;
using korvello::AudioPCMBuffer;
using ::testing::ElementsAre;

// The content is 160000 samples, 10 seconds at 16,000 per second. That number shows up as the end
// of a clip wherever the count of usable timestamps is odd or zero.
TEST(ClipRangesTest, TimestampsPairUpUnsortedAndUnclamped) {
  struct Case {
    std::vector<float> timestamps;
    std::vector<SeekClip> clips;
  };
  // 0.00390625 is 1/256 and exact in binary, so the product is exactly 62.5 and the case tests the
  // rounding rule, not float error. In the last case infinity is dropped before pairing, so 2.0
  // becomes a start instead of an end.
  const Case cases[] = {
      {{}, {{0, 160000}}},
      {{2.5f}, {{40000, 160000}}},
      {{1.0f, 3.0f, 5.0f}, {{16000, 48000}, {80000, 160000}}},
      {{-1.0f}, {{-16000, 160000}}},
      {{3.0f, 1.0f}, {{48000, 16000}}},
      {{0.00390625f, -0.00390625f}, {{63, -63}}},                           // 62.5 samples round away from zero
      {{std::numeric_limits<float>::infinity(), 2.0f}, {{32000, 160000}}},  // a position that cannot be is dropped
  };
  for (const Case& c : cases) {
    DecodingOptions options;
    options.clipTimestamps = c.timestamps;
    EXPECT_EQ(clipRanges(options, 160000), c.clips) << ::testing::PrintToString(c.timestamps);
  }
}

class AppendFramesTest : public ::testing::Test {
protected:
  // Sample i holds base + i, so a value found in a target tells which buffer and which frame it
  // came from. Only the first channel is written, and the buffer must offer float data.
  static AudioPCMBuffer filled(const AudioFormat& format, std::uint32_t capacity, std::uint32_t length, float base) {
    AudioPCMBuffer buffer = *AudioPCMBuffer::create(format, capacity);
    buffer.setFrameLength(length);
    for (std::uint32_t i = 0; i < length; ++i) buffer.floatChannelData()[0][i] = base + static_cast<float>(i);
    return buffer;
  }
  const AudioFormat mono_ = AudioFormat::float32NonInterleaved(16000, 1);
};

// The target has room for 10 of the 20 frames. Copying starts at source frame 5, so target frame
// 90 holds 1000 + 5 = 1005 and frame 99 holds 1014, while frame 89 keeps its old value of 89.
TEST_F(AppendFramesTest, CopiesTheRangeBehindTheFramesAndTakesWhatFits) {
  testing::CapturedLog log;
  AudioPCMBuffer target = filled(mono_, 100, 90, 0);
  const AudioPCMBuffer source = filled(mono_, 30, 30, 1000);
  EXPECT_TRUE(appendFrames(target, source, 5, 20));
  EXPECT_EQ(target.frameLength(), 100u);
  EXPECT_EQ(target.floatChannelData()[0][89], 89);
  EXPECT_EQ(target.floatChannelData()[0][90], 1005);
  EXPECT_EQ(target.floatChannelData()[0][99], 1014);
  EXPECT_THAT(log.messages, ElementsAre("Insufficient space in buffer, reducing frame count to fit"));
}

// Each case is built to fail one check only. The format cases have 10 source frames for the 8
// requested, so length cannot be the reason; the short source has the right format but would need
// 5 + 8 = 13 frames of its 10.
TEST_F(AppendFramesTest, RefusesOtherFormatsShortSourcesAndBuffersWithoutFloats) {
  struct Case {
    const char* name;
    AudioFormat sourceFormat;
    std::uint32_t sourceFrames;
    std::int64_t start;
    const char* log;
  };
  // 16-bit buffers on both sides pass the format comparison, and 4 of 10 frames pass the length
  // check, which leaves the missing float data as the reason for the refusal at the end of this
  // test.
  const AudioFormat int16{korvello::AudioCommonFormat::int16, 16000, 1, false};
  const Case cases[] = {
      {"other rate", AudioFormat::float32NonInterleaved(44100, 1), 10, 0, "Format mismatch"},
      {"other channels", AudioFormat::float32NonInterleaved(16000, 2), 10, 0, "Format mismatch"},
      {"too few frames", mono_, 10, 5, "Insufficient audio in buffer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh log for each case lets the check below demand exactly one message.
    testing::CapturedLog log;
    AudioPCMBuffer target = filled(mono_, 100, 3, 0);
    AudioPCMBuffer source = *AudioPCMBuffer::create(c.sourceFormat, c.sourceFrames);
    source.setFrameLength(c.sourceFrames);
    EXPECT_FALSE(appendFrames(target, source, c.start, 8));
    // A refused append must leave the target's length as it was.
    EXPECT_EQ(target.frameLength(), 3u);
    EXPECT_THAT(log.messages, ElementsAre(c.log));
  }
  testing::CapturedLog log;
  AudioPCMBuffer target = *AudioPCMBuffer::create(int16, 10);
  AudioPCMBuffer source = *AudioPCMBuffer::create(int16, 10);
  source.setFrameLength(10);
  EXPECT_FALSE(appendFrames(target, source, 0, 4));
  EXPECT_THAT(log.messages, ElementsAre("Failed to access float channel data"));
}

// Besides the regular sizes, the rows hold widths that fall back to base: 640 and 896 are on the
// 128 grid at steps 2 and 4, which have no size, 700 is off the grid and 256 is below its start.
// Width 1280 is large-v2 only with the multilingual vocabulary, and with 51866 the width plays no
// part.
TEST(ModelVariantTest, TheVocabularyPicksTheFamilyAndTheWidthTheSize) {
  const struct {
    std::int64_t logits, embed;
    ModelVariant variant;
  } rows[] = {
      {51864, 384, ModelVariant::tinyEn},  {51864, 512, ModelVariant::baseEn}, {51864, 768, ModelVariant::smallEn},
      {51864, 1024, ModelVariant::mediumEn}, {51864, 1280, ModelVariant::baseEn}, {51864, 640, ModelVariant::baseEn},
      {51865, 384, ModelVariant::tiny},    {51865, 512, ModelVariant::base},   {51865, 768, ModelVariant::small},
      {51865, 1024, ModelVariant::medium}, {51865, 1280, ModelVariant::largev2}, {51865, 896, ModelVariant::base},
      {51865, 700, ModelVariant::base},    {51865, 256, ModelVariant::base},   {51866, 0, ModelVariant::largev3},
      {51866, 384, ModelVariant::largev3},
  };
  testing::CapturedLog log;
  for (const auto& row : rows) {
    EXPECT_EQ(modelVariant(row.logits, row.embed), row.variant) << row.logits << " " << row.embed;
  }
  // Falling back because of the width is silent; only an unknown vocabulary size writes the error
  // line checked next.
  EXPECT_TRUE(log.messages.empty());
  EXPECT_EQ(modelVariant(50000, 384), ModelVariant::base);
  EXPECT_THAT(log.messages, ElementsAre("Unrecognized vocabulary size: 50000, defaulting to base variant"));
  EXPECT_EQ(tokenizerRepository(ModelVariant::tinyEn), "openai/whisper-tiny.en");
  EXPECT_EQ(tokenizerRepository(ModelVariant::largev2), "openai/whisper-large-v2");
}

TEST(FormatModelFilesTest, KeepsModelFoldersOncePerNameInSizeOrder) {
  // The input is not in size order, and the top-level "config.json" must disappear because it
  // names no size.
  EXPECT_THAT(formatModelFiles({"openai_whisper-base/AudioEncoder.mlmodelc/model.mil", "openai_whisper-tiny.en/config.json",
                                "config.json", "openai_whisper-large-v3/x"}),
              ElementsAre("openai_whisper-tiny.en", "openai_whisper-base", "openai_whisper-large-v3"));
  // "tinyx" fails since "tiny" must end the folder name, while "my-large-model" passes because
  // large names need not. The two files under the small folder yield one entry, and "zz-medium.en"
  // precedes both large folders despite its spelling.
  EXPECT_THAT(formatModelFiles({"openai_whisper-tinyx/a", "my-large-model/b", "distil_whisper-large-v3/c",
                                "openai_whisper-small/d", "openai_whisper-small/e", "openai_whisper-tiny/f",
                                "zz-medium.en/g"}),
              ElementsAre("openai_whisper-tiny", "openai_whisper-small", "zz-medium.en", "distil_whisper-large-v3",
                          "my-large-model"));
  EXPECT_TRUE(formatModelFiles({}).empty());
}

TEST(PipelineTextTest, NormalizedAndTrimmedTexts) {
  EXPECT_EQ(normalized("Hello, World - Foo!"), "hello world foo");
  // The escapes spell "ÉTÉ «déjà»" with spaces in front and a newline behind: this covers
  // lower-casing and punctuation outside ASCII as well as trimming at both ends.
  EXPECT_EQ(normalized("  \u00C9T\u00C9 \u00ABd\u00E9j\u00E0\u00BB\n"), "\u00E9t\u00E9 d\u00E9j\u00E0");
  EXPECT_EQ(normalized("well-known"), "well known");
  EXPECT_EQ(trimmingSpecialTokenCharacters("<|en|>"), "en");
  EXPECT_EQ(trimmingSpecialTokenCharacters("<|a|b|>"), "a|b");
  // With nothing but bracket characters there is no first character to keep, so the result is
  // empty.
  EXPECT_EQ(trimmingSpecialTokenCharacters("<||>"), "");
}

TEST(PipelineSegmentsTest, ContainsComparesStartsAndOptionalResultsKeepTheirPlaces) {
  // a and c share only their start, with different end and text, so a match between them proves
  // that no other field counts; b starts elsewhere.
  TranscriptionSegment a, b, c;
  a.start = 1.5f;
  b.start = 2.0f;
  b.text = "other";
  c.start = 1.5f;
  c.end = 9;
  c.text = "different";
  EXPECT_TRUE(containsSegment({a, b}, c));
  EXPECT_FALSE(containsSegment({b}, a));
  EXPECT_FALSE(containsSegment({}, a));

  const auto result = std::make_shared<TranscriptionResult>("x", std::vector<TranscriptionSegment>{}, "en",
                                                            TranscriptionTimings{});
  // The three outcomes are a success, a failure and a success without results. The last two must
  // stay distinguishable after the conversion.
  const std::vector<ChunkTranscription> outcomes = {
      std::vector{result}, std::unexpected(std::make_exception_ptr(std::runtime_error("failed"))),
      std::vector<std::shared_ptr<TranscriptionResult>>{}};
  const auto optional = optionalResults(outcomes);
  // The fatal assertions guard the accesses after them: a wrong size or an empty optional would
  // otherwise be undefined behaviour, not a plain test failure.
  ASSERT_EQ(optional.size(), 3u);
  ASSERT_TRUE(optional[0]);
  // Shared pointers compare by address, so this checks that the very same result object is passed
  // on.
  EXPECT_EQ(optional[0]->front(), result);
  EXPECT_FALSE(optional[1]);
  ASSERT_TRUE(optional[2]);
  EXPECT_TRUE(optional[2]->empty());
}

// The given configuration lists "Box1" and is asked for "Box1,2", so the identifier need not equal
// the listed entry. The null case is compared with a direct lookup instead of a fixed name, so it
// holds even when the built-in table changes.
TEST(PipelineModelSupportTest, AGivenConfigurationElseTheBuiltInOne) {
  const ModelSupportConfig config("my-repo", "1", {DeviceSupport{std::nullopt, {"Box1"}, ModelSupport{"x", {"x"}, {}}}},
                                  false);
  EXPECT_EQ(modelSupport("Box1,2", &config).defaultModel, "x");
  EXPECT_EQ(modelSupport("Box1,2", nullptr), Constants::fallbackModelSupportConfig().modelSupport("Box1,2"));
}

}  // namespace
}  // namespace lomarind
