/*
 * Exercises the converter with synthetic buffers. One test adds up the output of a whole stream,
 * of a single frame and of a converter that was never fed; the other checks the averaging of the
 * channels and the error for unsuitable formats.
 */
#include "transcription/audio/progressive_stereo_to_mono_converter.h"

#include <gtest/gtest.h>

#include "transcription/audio/progressive_audio_feed_error.h"
#include "transcription/audio/testing/audio_fixtures.h"

namespace korvello {
namespace {

TEST(ProgressiveStereoToMonoConverterTest, NeverYieldsMoreThanOneFramePerThreeInputFrames) {
  ProgressiveStereoToMonoConverter converter;
  std::vector<float> tone = testing::toneWithPauses(1.0, 48000, {});
  std::size_t total = 0;
  // Uneven chunks form one stream.
  for (std::size_t at = 0; at < tone.size();) {
    // 4099 is not a multiple of 3, so chunk borders fall between output samples. The 48000 frames
    // make eleven full chunks and a last one of 2911.
    std::uint32_t frames = static_cast<std::uint32_t>(std::min<std::size_t>(tone.size() - at, 4099));
    total += converter.convert(testing::stereoBuffer(tone.data() + at, frames)).size();
    at += frames;
  }
  total += converter.flush().size();
  EXPECT_LE(total, 16000u);
  // The upper limit is 48000 / 3; the lower one tolerates up to 100 samples missing from the
  // resampled stream.
  EXPECT_GE(total, 15900u);

  ProgressiveStereoToMonoConverter single;
  float one = 0.25f;
  std::size_t fromOne = single.convert(testing::stereoBuffer(&one, 1)).size();
  // One frame rounds up to one expected sample, though the resampler may deliver none, hence the
  // looser check on `fromOne`.
  EXPECT_EQ(single.expectedOutputFrames(), 1);
  fromOne += single.flush().size();
  EXPECT_LE(fromOne, 1u);

  ProgressiveStereoToMonoConverter unused;
  EXPECT_TRUE(unused.flush().empty());
}

TEST(ProgressiveStereoToMonoConverterTest, MixesLeftAndRightAndRefusesOtherFormats) {
  ProgressiveStereoToMonoConverter converter;
  AudioPCMBuffer stereo = std::move(*AudioPCMBuffer::create(AudioFormat::float32NonInterleaved(48000, 2), 2));
  stereo.setFrameLength(2);
  // Opposite values cancel to 0 and equal values stay at 0.5. These floats are exact, so plain
  // equality works.
  stereo.floatChannelData()[0][0] = 1.0f;
  stereo.floatChannelData()[1][0] = -1.0f;
  stereo.floatChannelData()[0][1] = 0.5f;
  stereo.floatChannelData()[1][1] = 0.5f;
  AudioPCMBuffer mono = converter.mixToMono(stereo);
  EXPECT_EQ(mono.floatChannelData()[0][0], 0.0f);
  EXPECT_EQ(mono.floatChannelData()[0][1], 0.5f);

  // Each entry departs from the accepted format in one property: rate, channel count, interleaving
  // or sample type.
  std::vector<AudioFormat> refused = {
      AudioFormat::float32NonInterleaved(44100, 2),
      AudioFormat::float32NonInterleaved(48000, 1),
      AudioFormat{AudioCommonFormat::float32, 48000, 2, true},
      AudioFormat{AudioCommonFormat::float64, 48000, 2, false},
  };
  for (const auto& format : refused) {
    AudioPCMBuffer buffer = std::move(*AudioPCMBuffer::create(format, 16));
    buffer.setFrameLength(16);
    try {
      converter.convert(buffer);
      ADD_FAILURE() << "accepted rate " << format.sampleRate << " channels " << format.channelCount;
    } catch (const ProgressiveAudioFeedError& error) {
      EXPECT_EQ(error, ProgressiveAudioFeedError::invalidInputFormat());
    }
  }
}

}  // namespace
}  // namespace korvello
