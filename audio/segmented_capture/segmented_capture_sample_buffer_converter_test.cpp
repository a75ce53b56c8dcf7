/*
 * Checks how a segmented-capture sample buffer becomes a PCM buffer: the copied samples, the
 * derived sample time, the failure cases with their texts, and error equality. The conversion
 * tests start from a stereo buffer built by stereoPlanar and alter the fields under test, so a
 * changed result can be put down to that edit. Failures go through errorOf, which turns the thrown
 * error into a value to compare. The conversion keeps no state, so rows do not depend on each
 * other.
 */
#include "audio/segmented_capture/segmented_capture_sample_buffer_converter.h"

#include <gtest/gtest.h>

#include <limits>

namespace korvello {
namespace {

using Case = SegmentedCaptureSampleBufferConversionError::Case;
namespace Converter = SegmentedCaptureSampleBufferConverter;

// A sample's value is its channel times 1000 plus its frame, so channel 1, frame 3 holds 1003, and
// a swapped plane or shifted frame shows up in a comparison.
AudioSampleBuffer stereoPlanar(std::int64_t frames, double rate = 48000) {
  AudioSampleBuffer buffer;
  buffer.numSamples = frames;
  buffer.formatDescription = AudioFormatDescription{
      MediaType::audio,
      AudioStreamBasicDescription{kAudioFormatLinearPCM, rate, kAudioFormatFlagIsFloat | kAudioFormatFlagIsNonInterleaved,
                                  2, 32}};
  buffer.presentationTimeStamp = MediaTime::make(3, 2);
  for (int c = 0; c < 2; ++c) {
    // A negative frame count gives empty planes; cast straight to size_t it would ask for a huge
    // one.
    std::vector<float> plane(static_cast<std::size_t>(std::max<std::int64_t>(frames, 0)));
    for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<float>(c * 1000 + i);
    buffer.planes.push_back(plane);
    buffer.channelsPerPlane.push_back(1);
  }
  return buffer;
}

// Empty when the conversion succeeds. An exception of another type is not caught here and fails
// the calling test.
std::optional<SegmentedCaptureSampleBufferConversionError> errorOf(const AudioSampleBuffer& buffer) {
  try {
    Converter::convert(buffer);
    return std::nullopt;
  } catch (const SegmentedCaptureSampleBufferConversionError& error) {
    return error;
  }
}

TEST(SegmentedCaptureSampleBufferConverter, CopiesTheSamplesAndTheTime) {
  auto converted = Converter::convert(stereoPlanar(4));
  ASSERT_TRUE(converted.buffer);
  EXPECT_FALSE(converted.lease.has_value());
  EXPECT_EQ(converted.buffer->frameLength(), 4u);
  EXPECT_EQ(converted.buffer->format(), AudioFormat::float32NonInterleaved(48000, 2));
  EXPECT_EQ(converted.buffer->floatChannelData()[1][3], 1003.0f);
  ASSERT_TRUE(converted.audioTimeStamp.has_value());
  EXPECT_EQ(converted.audioTimeStamp->sampleTime, 72000.0);
  EXPECT_EQ(converted.sampleRate, 48000.0);

  // Two frames of two channels in a single plane make four floats, so index 3 is frame 1, channel
  // 1. Flags, planes and channelsPerPlane have to change together to describe this layout.
  auto interleaved = stereoPlanar(2);
  interleaved.formatDescription->streamDescription->formatFlags = kAudioFormatFlagIsFloat;
  interleaved.planes = {{1, 2, 3, 4}};
  interleaved.channelsPerPlane = {2};
  auto copied = Converter::convert(interleaved);
  EXPECT_TRUE(copied.buffer->format().interleaved);
  EXPECT_EQ(static_cast<const float*>(copied.buffer->planeData(0))[3], 4.0f);
}

TEST(SegmentedCaptureSampleBufferConverter, PresentationTimes) {
  struct Row {
    MediaTime time;
    std::optional<double> sampleTime;
  };
  // The sample time is seconds times 48000, cut to a whole sample: 100001/100000 gives 48000.48,
  // hence 48000. An unset time, a zero timescale, a time before zero and one too large give none.
  const Row rows[] = {
      {MediaTime::make(3, 2), 72000},
      {MediaTime::make(100001, 100000), 48000},  // 1.00001 s: the fraction is dropped
      {MediaTime::make(0, 1), 0},
      {MediaTime{}, std::nullopt},
      {MediaTime::make(5, 0), std::nullopt},
      {MediaTime::make(-1, 48000), std::nullopt},
      {MediaTime::make(std::numeric_limits<std::int64_t>::max(), 1), std::nullopt},
  };
  for (const auto& row : rows) {
    auto buffer = stereoPlanar(1);
    buffer.presentationTimeStamp = row.time;
    auto converted = Converter::convert(buffer);
    if (row.sampleTime) {
      ASSERT_TRUE(converted.audioTimeStamp.has_value()) << row.time.value << "/" << row.time.timescale;
      EXPECT_EQ(converted.audioTimeStamp->sampleTime, *row.sampleTime);
    } else {
      EXPECT_FALSE(converted.audioTimeStamp.has_value()) << row.time.value << "/" << row.time.timescale;
      // The rate does not depend on the time stamp, so it is set even without one.
      EXPECT_EQ(converted.sampleRate, 48000.0);
    }
  }
}

TEST(SegmentedCaptureSampleBufferConverter, EachFailureInItsOrder) {
  struct Row {
    const char* what;
    AudioSampleBuffer buffer;
    Case expected;
    const char* text;
  };
  std::vector<Row> rows;
  // This buffer also lacks a format and has zero frames, so the result shows that readiness is
  // tested before both.
  auto notReady = stereoPlanar(0);
  notReady.dataIsReady = false;
  notReady.formatDescription.reset();
  rows.push_back({"not ready, checked before the format", notReady, Case::dataNotReady, "PCM data is not ready"});
  auto noFormat = stereoPlanar(4);
  noFormat.formatDescription.reset();
  rows.push_back({"no description", noFormat, Case::missingFormat, "PCM format description is missing"});
  auto noStream = stereoPlanar(4);
  noStream.formatDescription->streamDescription.reset();
  rows.push_back({"no stream description", noStream, Case::missingFormat, "PCM format description is missing"});
  auto zeroChannels = stereoPlanar(4);
  zeroChannels.formatDescription->streamDescription->channelsPerFrame = 0;
  rows.push_back({"no channels", zeroChannels, Case::invalidFormat, "PCM format is invalid"});
  for (double rate : {0.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    rows.push_back({"bad rate", stereoPlanar(4, rate), Case::invalidFormat, "PCM format is invalid"});
  }
  auto compressed = stereoPlanar(4);
  compressed.formatDescription->streamDescription->formatID = kAudioFormatMPEG4AAC;
  rows.push_back({"not PCM", compressed, Case::invalidFormat, "PCM format is invalid"});
  rows.push_back({"zero frames", stereoPlanar(0), Case::invalidFrameCount, "PCM frame count is invalid"});
  auto huge = stereoPlanar(1);
  // One more than the largest signed 32-bit integer. The planes hold a single sample each, so
  // getting invalidFrameCount rather than copyFailed shows that the count is checked first.
  huge.numSamples = 2147483648LL;
  rows.push_back({"2^31 frames", huge, Case::invalidFrameCount, "PCM frame count is invalid"});
  // A claim of 2^55 samples (2^57 bytes) over planes of one sample each: refused
  // before anything is allocated for it.
  auto overclaimed = stereoPlanar(1);
  overclaimed.numSamples = 2147483647LL;
  overclaimed.formatDescription->streamDescription->formatFlags = kAudioFormatFlagIsFloat;
  overclaimed.formatDescription->streamDescription->channelsPerFrame = 1u << 24;
  rows.push_back({"more samples claimed than held", overclaimed, Case::copyFailed, "PCM copy failed with OSStatus -50"});
  auto missingPlane = stereoPlanar(4);
  missingPlane.planes.pop_back();
  rows.push_back({"missing plane", missingPlane, Case::copyFailed, "PCM copy failed with OSStatus -50"});
  auto short_ = stereoPlanar(4);
  // The first plane is complete and the second holds 2 of 4 frames, so looking at the first alone
  // would miss the shortage.
  short_.planes[1].resize(2);
  rows.push_back({"short plane", short_, Case::copyFailed, "PCM copy failed with OSStatus -50"});

  for (const auto& row : rows) {
    auto error = errorOf(row.buffer);
    ASSERT_TRUE(error.has_value()) << row.what;
    EXPECT_EQ(error->errorCase(), row.expected) << row.what;
    EXPECT_EQ(error->diagnostic(), row.text) << row.what;
  }
}

TEST(SegmentedCaptureSampleBufferConverter, ErrorEquality) {
  using Error = SegmentedCaptureSampleBufferConversionError;
  EXPECT_NE(Error(Case::copyFailed, -50), Error(Case::copyFailed, -1));
  EXPECT_EQ(Error(Case::copyFailed, -50), Error(Case::copyFailed, -50));
  // The status defaults to 0, so two errors built from the same case alone are equal.
  EXPECT_EQ(Error(Case::invalidFormat), Error(Case::invalidFormat));
  EXPECT_NE(Error(Case::invalidFormat), Error(Case::dataNotReady));
}

}  // namespace
}  // namespace korvello
