/*
 * Checks the conversion of audio to mono float samples at a target rate, 16000 Hz by default, and
 * the writing of 16-bit WAV data. The fixture's tests build input in memory or in scratch WAV
 * files, pass it through a converter and compare the output with averages or interpolated values
 * worked out here independently. Comparisons are exact where the arithmetic can be reproduced, and
 * allow one sample or one hertz where a tone is resampled. The WAV test needs no fixture and reads
 * header fields and samples straight from the returned bytes.
 */
#include "libs/sondrel/audio/audio_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/posix_file.h"
#include "core/testing/capturing_log_sink.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/testing/wav_fixture.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::AudioFormat;
using korvello::AudioPCMBuffer;

// The frame length is set to the full capacity before filling, because readers such as
// channelAverage loop up to frameLength(). Each channel is a separate plane in this format, hence
// the [channel][frame] indexing. `value` is a plain function pointer, so a lambda passed here
// cannot capture.
AudioPCMBuffer channelBuffer(double rate, std::uint32_t channels, std::uint32_t frames,
                             float (*value)(std::uint32_t frame, std::uint32_t channel)) {
  auto buffer = AudioPCMBuffer::create(AudioFormat::float32NonInterleaved(rate, channels), frames);
  buffer->setFrameLength(frames);
  for (std::uint32_t c = 0; c < channels; ++c) {
    for (std::uint32_t i = 0; i < frames; ++i) buffer->floatChannelData()[c][i] = value(i, c);
  }
  return std::move(*buffer);
}

// Each channel has its own frequency, so output taken from one channel instead of the average
// would not match.
float sixChannelValue(std::uint32_t frame, std::uint32_t channel) {
  return std::sin(0.01f * static_cast<float>(frame) * static_cast<float>(channel + 1)) * 0.3f;
}

std::vector<float> channelAverage(const AudioPCMBuffer& buffer) {
  const std::uint32_t channels = buffer.format().channelCount;
  std::vector<float> mono(buffer.frameLength());
  for (std::uint32_t i = 0; i < buffer.frameLength(); ++i) {
    float sum = 0;
    for (std::uint32_t c = 0; c < channels; ++c) sum += buffer.floatChannelData()[c][i];
    // Multiplying by the reciprocal can differ in the last bit from dividing the sum. The tests
    // compare these floats for equality, so this order of operations matters.
    mono[i] = (1.0f / static_cast<float>(channels)) * sum;
  }
  return mono;
}

// The level drops to debug so that log_ receives the converter's debug lines. The old level is
// read before it is changed and restored at the end, whereas standard error logging is switched
// back on whatever its earlier state.
class AudioConverterTest : public ::testing::Test {
protected:
  AudioConverterTest() {
    korvello::setStandardErrorLogging(false);
    previous_ = korvello::minimumLogLevel();
    korvello::setMinimumLogLevel(korvello::LogLevel::debug);
  }
  ~AudioConverterTest() override {
    korvello::setMinimumLogLevel(previous_);
    korvello::setStandardErrorLogging(true);
  }
  korvello::testing::CapturingLogSink log_;
  korvello::LogLevel previous_ = korvello::LogLevel::info;
};

TEST_F(AudioConverterTest, MoreThanTwoChannelsTakeTheManualPath) {
  const AudioConverter converter(std::nullopt, true);
  const AudioPCMBuffer six = channelBuffer(48000, 6, 4800, sixChannelValue);
  const std::vector<float> mono = channelAverage(six);
  const std::vector<float> out = converter.resampleBuffer(six);
  // 4800 frames at a step of 48000 / 16000 = 3 give 1600 samples. The assertion ends the test on a
  // wrong size, which keeps mono[3 * i] in range below.
  ASSERT_EQ(out.size(), 1600u);
  // A step of exactly 3: every output sample is a channel average.
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], mono[3 * i]) << i;
  std::vector<std::string> debugLines;
  for (const auto& line : log_.lines()) debugLines.push_back(line.message);
  // Comparing the whole list also proves that one conversion logs exactly one line.
  EXPECT_EQ(debugLines, std::vector<std::string>{"Manual resampling: 6 channels \u2192 mono, 48000.0Hz \u2192 16000.0Hz"});

  // A fractional step interpolates between neighbours.
  const AudioPCMBuffer odd = channelBuffer(44100, 3, 441, sixChannelValue);
  const std::vector<float> oddMono = channelAverage(odd);
  const std::vector<float> oddOut = converter.convertBuffer(odd, AudioFormat::float32NonInterleaved(16000, 1));
  const double step = 44100.0 / 16000.0;
  ASSERT_EQ(oddOut.size(), static_cast<std::size_t>(441 / step));
  for (std::size_t i = 0; i < oddOut.size(); ++i) {
    const double position = step * static_cast<double>(i);
    const auto index = static_cast<std::size_t>(position);
    const auto fraction = static_cast<float>(position - static_cast<double>(index));
    // Output 1 sits at position 2.75625, so it blends 0.24375 of frame 2 with 0.75625 of frame 3.
    // A position without a right-hand neighbour takes the last average unchanged.
    const float expected = index + 1 < oddMono.size()
                               ? (1 - fraction) * oddMono[index] + oddMono[index + 1] * fraction
                               : oddMono[index];
    ASSERT_EQ(oddOut[i], expected) << i;
  }

  // Already at the target rate: the plain average, no line.
  log_.clear();
  const AudioPCMBuffer atRate = channelBuffer(16000, 6, 100, sixChannelValue);
  EXPECT_EQ(converter.convertBuffer(atRate, converter.targetFormat()), channelAverage(atRate));
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(AudioConverterTest, BuffersSamplesAndSampleBuffers) {
  const AudioConverter converter;
  const AudioPCMBuffer mono = channelBuffer(16000, 1, 64, [](std::uint32_t f, std::uint32_t) {
    return static_cast<float>(f) / 64.0f;
  });
  std::vector<float> expected(mono.floatChannelData()[0], mono.floatChannelData()[0] + 64);
  EXPECT_TRUE(converter.matchesTargetFormat(mono.format()));
  EXPECT_EQ(converter.resampleBuffer(mono), expected);

  // Stereo at the target rate: the channel average.
  const AudioPCMBuffer stereo = channelBuffer(16000, 2, 32, [](std::uint32_t, std::uint32_t c) {
    return c == 0 ? 0.5f : -0.25f;
  });
  EXPECT_FALSE(converter.matchesTargetFormat(stereo.format()));
  // (0.5 - 0.25) / 2 = 0.125 is exact in binary, so equality is a fair check.
  EXPECT_EQ(converter.resampleBuffer(stereo), std::vector<float>(32, 0.125f));

  EXPECT_TRUE(converter.resample({}, 48000).empty());
  EXPECT_EQ(converter.resample(expected, 16000), expected);
  const std::vector<float> tone = [] {
    std::vector<float> v(48000);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = 0.5f * std::sin(2 * 3.14159265f * 440.0f * i / 48000.0f);
    return v;
  }();
  const std::vector<float> down = converter.resample(tone, 48000);
  // One second of tone must stay one second: 48000 samples become about 16000, and the pitch stays
  // at 440 Hz.
  EXPECT_NEAR(static_cast<double>(down.size()), 16000.0, 1.0);
  EXPECT_NEAR(testing::estimateFrequency(down.data(), static_cast<std::int64_t>(down.size()), 16000), 440.0, 1.0);
  EXPECT_THROW(converter.resampleSamples(tone, 0, 16000), AudioConverterError);

  // An interleaved stereo sample buffer, as an asset reader hands it out.
  korvello::AudioSampleBuffer sample;
  sample.numSamples = 3;
  sample.formatDescription = korvello::AudioFormatDescription{
      korvello::MediaType::audio,
      korvello::AudioStreamBasicDescription{korvello::kAudioFormatLinearPCM, 16000, korvello::kAudioFormatFlagIsFloat,
                                            2, 32}};
  // One plane holds three left-right pairs, which is six floats for numSamples = 3.
  sample.planes = {{0.5f, 0.1f, 0.25f, 0.25f, -1.0f, 0.0f}};
  sample.channelsPerPlane = {2};
  const AudioPCMBuffer extracted = converter.extractAudioPCMBuffer(sample);
  EXPECT_TRUE(extracted.format().interleaved);
  EXPECT_EQ(extracted.frameLength(), 3u);
  // The float array is the first channel alone, while resampling averages each pair: (0.5 + 0.1) /
  // 2 = 0.3 for the first frame.
  EXPECT_EQ(converter.extractFloatArray(extracted), (std::vector<float>{0.5f, 0.25f, -1.0f}));
  EXPECT_EQ(converter.resampleSampleBuffer(sample), (std::vector<float>{0.3f, 0.25f, -0.5f}));

  // Three stereo frames need six floats and only two are left, so the copy must fail instead of
  // reading past the plane.
  sample.planes = {{0.5f, 0.1f}};
  try {
    converter.extractAudioPCMBuffer(sample);
    FAIL() << "a short buffer list was copied";
  } catch (const AudioConverterError& e) {
    EXPECT_EQ(e.errorCase(), AudioConverterError::Case::sampleBufferCopyFailed);
    EXPECT_STREQ(e.what(), "Failed to copy samples from CMSampleBuffer (status: -12737)");
  }
  // The plane is still too short here, so getting the format error shows that the format is
  // checked before samples are copied.
  sample.formatDescription = korvello::AudioFormatDescription{korvello::MediaType::audio, std::nullopt};
  try {
    converter.resampleSampleBuffer(sample);
    FAIL() << "a sample buffer without a format was converted";
  } catch (const AudioConverterError& e) {
    EXPECT_EQ(e.errorCase(), AudioConverterError::Case::sampleBufferFormatMissing);
    EXPECT_STREQ(e.what(), "Sample buffer is missing a valid audio format description.");
  }
  sample.formatDescription.reset();
  EXPECT_THROW(converter.extractAudioPCMBuffer(sample), AudioConverterError);
  EXPECT_STREQ(AudioConverterError::conversionFailed(nullptr).what(), "Audio conversion failed: Unknown error");
}

TEST_F(AudioConverterTest, FilesAreMixedAndResampledInBlocks) {
  auto dir = korvello::PrivateScratchDirectory::create("sondrel-converter-test");
  const fs::path stereo = fs::path(dir.path()) / "stereo.wav";
  testing::writeToneWav(stereo, 48000, 2, 96000, 440.0);
  const AudioConverter converter;
  const std::vector<float> samples = converter.resampleAudioFile(stereo);
  // 96000 frames at 48000 Hz last two seconds, hence about 32000 samples at 16000 Hz.
  EXPECT_NEAR(static_cast<double>(samples.size()), 32000.0, 1.0);
  EXPECT_NEAR(testing::estimateFrequency(samples.data(), static_cast<std::int64_t>(samples.size()), 16000), 440.0, 1.0);

  const fs::path empty = fs::path(dir.path()) / "empty.wav";
  testing::writePcm16Wav(empty, 44100, 1, 0, [](std::int64_t, int) { return 0.0f; });
  EXPECT_TRUE(converter.resampleAudioFile(empty).empty());

  const fs::path at24k = fs::path(dir.path()) / "mono24k.wav";
  testing::writeToneWav(at24k, 24000, 1, 2400, 200.0);
  EXPECT_EQ(AudioConverter(24000.0).resampleAudioFile(at24k).size(), 2400u) << "no resampling at the target rate";
  EXPECT_THROW(converter.resampleAudioFile(fs::path(dir.path()) / "absent.wav"), korvello::Error);
}

std::vector<std::int16_t> wavSamples(const std::vector<std::uint8_t>& bytes) {
  // Skips the 44-byte header. The input must hold at least that much, since the unsigned
  // subtraction would wrap around.
  std::vector<std::int16_t> out((bytes.size() - 44) / 2);
  std::memcpy(out.data(), bytes.data() + 44, out.size() * 2);
  return out;
}

TEST(AudioWAV, HeaderAndSamples) {
  // Multi-byte fields are little-endian: 0x3e80 is the rate 16000 and 0x7d00 the byte rate 32000.
  // The size field is 36 because it leaves out the first 8 of the 44 bytes.
  const std::vector<std::uint8_t> header = {
      'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0,
      1,   0,   0x80, 0x3e, 0, 0, 0x00, 0x7d, 0, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
  EXPECT_EQ(AudioWAV::data({}, 16000, false), header);

  const auto plain = AudioWAV::data({0.5f, -2.0f, 1.0f}, 16000, false);
  ASSERT_EQ(plain.size(), 50u);
  EXPECT_EQ(plain[4], 42);   // 36 + 6
  EXPECT_EQ(plain[40], 6);
  // Samples are clamped to -1 ... 1, scaled by 32767 and truncated: 0.5 gives 16383.5 and so
  // 16383, and -2 becomes -32767.
  EXPECT_EQ(wavSamples(plain), (std::vector<std::int16_t>{16383, -32767, 32767}));
  // With the flag set, samples are first divided by the peak magnitude 2: 0.5 becomes 0.25, then
  // 8191.75, stored as 8191.
  EXPECT_EQ(wavSamples(AudioWAV::data({0.5f, -2.0f, 1.0f}, 16000, true)),
            (std::vector<std::int16_t>{8191, -32767, 16383}));
  // Silence has a peak of 0 and must come through as zeros.
  EXPECT_EQ(wavSamples(AudioWAV::data({0, 0}, 16000, true)), (std::vector<std::int16_t>{0, 0}));
  EXPECT_EQ(wavSamples(AudioWAV::data({NAN, -1.0f}, 16000, false)), (std::vector<std::int16_t>{32767, -32767}));

  // The rate is truncated; byte rate twice the rate.
  const auto odd = AudioWAV::data({}, 22050.9, false);
  EXPECT_EQ(odd[24] | (odd[25] << 8) | (odd[26] << 16), 22050);
  // The byte rate is doubled before truncation: 22050.9 * 2 = 44101.8 gives 44101, not 44100.
  EXPECT_EQ(odd[28] | (odd[29] << 8) | (odd[30] << 16), 44101);
}

KORVELLO_STARTING_VALUE_PROBE("sondrel", "AudioConverter", answers) {
  const AudioConverter converter;
  answers.text("logger.subsystem", converter.logger().subsystem());
  answers.text("logger.category", converter.logger().category());
}

}  // namespace
}  // namespace sondrel
