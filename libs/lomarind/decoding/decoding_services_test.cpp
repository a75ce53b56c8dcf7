#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "libs/lomarind/pipeline/pipeline_utilities.h"
#include "libs/lomarind/decoding/whisper_error.h"
#include "libs/lomarind/testing/captured_log.h"

namespace lomarind {
namespace {

using korvello::AudioFormat;
using korvello::AudioPCMBuffer;
using ::testing::ElementsAre;

TEST(WhisperErrorTest, EqualityNeedsTheSameCaseAndTextAndEveryReadOfTheDescriptionLogs) {
  const auto error = WhisperError::segmentingFailed("Invalid shape in alignmentWeights");
  EXPECT_EQ(error, WhisperError::segmentingFailed("Invalid shape in alignmentWeights"));
  EXPECT_NE(error, WhisperError::transcriptionFailed("Invalid shape in alignmentWeights"));
  EXPECT_NE(error, WhisperError::segmentingFailed("Invalid alignment matrix shape"));
  EXPECT_EQ(error.code(), 4);
  EXPECT_EQ(WhisperError::initializationError("x").code(), 10);
  EXPECT_EQ(error.domain(), "WhisperError");

  testing::CapturedLog log(brintholm::Logging::LogLevel::error);
  EXPECT_EQ(error.errorDescription(), "Invalid shape in alignmentWeights");
  EXPECT_EQ(error.errorDescription(), "Invalid shape in alignmentWeights");
  EXPECT_THAT(log.messages, ElementsAre("Invalid shape in alignmentWeights", "Invalid shape in alignmentWeights"));
}

TEST(ClipRangesTest, TimestampsPairUpUnsortedAndUnclamped) {
  struct Case {
    std::vector<float> timestamps;
    std::vector<SeekClip> clips;
  };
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
  static AudioPCMBuffer filled(const AudioFormat& format, std::uint32_t capacity, std::uint32_t length, float base) {
    AudioPCMBuffer buffer = *AudioPCMBuffer::create(format, capacity);
    buffer.setFrameLength(length);
    for (std::uint32_t i = 0; i < length; ++i) buffer.floatChannelData()[0][i] = base + static_cast<float>(i);
    return buffer;
  }
  const AudioFormat mono_ = AudioFormat::float32NonInterleaved(16000, 1);
};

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

TEST_F(AppendFramesTest, RefusesOtherFormatsShortSourcesAndBuffersWithoutFloats) {
  struct Case {
    const char* name;
    AudioFormat sourceFormat;
    std::uint32_t sourceFrames;
    std::int64_t start;
    const char* log;
  };
  const AudioFormat int16{korvello::AudioCommonFormat::int16, 16000, 1, false};
  const Case cases[] = {
      {"other rate", AudioFormat::float32NonInterleaved(44100, 1), 10, 0, "Format mismatch"},
      {"other channels", AudioFormat::float32NonInterleaved(16000, 2), 10, 0, "Format mismatch"},
      {"too few frames", mono_, 10, 5, "Insufficient audio in buffer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::CapturedLog log;
    AudioPCMBuffer target = filled(mono_, 100, 3, 0);
    AudioPCMBuffer source = *AudioPCMBuffer::create(c.sourceFormat, c.sourceFrames);
    source.setFrameLength(c.sourceFrames);
    EXPECT_FALSE(appendFrames(target, source, c.start, 8));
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

}  // namespace
}  // namespace lomarind
