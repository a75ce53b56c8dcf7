// The WAV writer's two sample formats, read back through the file reader.
#include "platform/media/mono_wav_file_writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "core/file_system.h"
#include "core/scratch_files.h"
#include "platform/media/audio_file_reader.h"
#include "platform/media/audio_pcm_buffer.h"

namespace korvello {
namespace {

// Writes the samples at 16000 Hz, closes the file so that its header is complete, and returns what
// the reader delivers.
std::vector<float> roundTripWav(const std::string& path, WavSampleFormat format, const std::vector<float>& samples) {
  auto writer = MonoWavFileWriter::create(path, 16000, format);
  auto buffer = AudioPCMBuffer::create(writer->processingFormat(), static_cast<std::uint32_t>(samples.size()));
  std::copy(samples.begin(), samples.end(), buffer->floatChannelData()[0]);
  buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
  writer->write(*buffer);
  writer->close();

  auto reader = AudioFileReader::open(path);
  EXPECT_EQ(reader->processingFormat(), AudioFormat::float32NonInterleaved(16000, 1));
  EXPECT_EQ(reader->length(), static_cast<std::int64_t>(samples.size()));
  // The 16 spare frames let surplus samples show up as a wrong size in the caller's check.
  auto readBack = AudioPCMBuffer::create(reader->processingFormat(), static_cast<std::uint32_t>(samples.size()) + 16);
  reader->read(*readBack, readBack->frameCapacity());
  return {readBack->floatChannelData()[0], readBack->floatChannelData()[0] + readBack->frameLength()};
}

TEST(MonoWavFileWriterTest, FloatSamplesComeBackBitExactAndPcmIsClampedAndRounded) {
  const PrivateScratchDirectory scratch = PrivateScratchDirectory::create("mono-wav");
  // Includes negative zero, a subnormal (1e-40), the smallest normal float and two values beyond
  // [-1, 1].
  const std::vector<float> samples{0.0f,  -0.0f, 1e-40f, 0.123456789f, -0.999999f,
                                   1.75f, -3.5f, std::numeric_limits<float>::min(), 0.5f};

  const std::vector<float> floats = roundTripWav(joinPath(scratch.path(), "f.wav"), WavSampleFormat::float32, samples);
  // An assertion rather than an expectation, because the loop below indexes by the size of
  // `samples`.
  ASSERT_EQ(floats.size(), samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Bits are compared because `==` treats 0.0 and -0.0 as equal.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(floats[i]), std::bit_cast<std::uint32_t>(samples[i])) << i;
  }

  const std::vector<float> pcm = roundTripWav(joinPath(scratch.path(), "p.wav"), WavSampleFormat::pcm16, samples);
  ASSERT_EQ(pcm.size(), samples.size());
  // The writer scales by 32767 and the reader is expected to divide by 32768, so 0.123456789 is
  // stored as 4045 and comes back as 4045 / 32768, slightly below the input.
  EXPECT_FLOAT_EQ(pcm[3], std::lrintf(0.123456789f * 32767.0f) / 32768.0f);
  // 1.75 and -3.5 are clamped to 1 and -1 first, hence 32767 and -32767.
  EXPECT_FLOAT_EQ(pcm[5], 32767.0f / 32768.0f);
  EXPECT_FLOAT_EQ(pcm[6], -32767.0f / 32768.0f);
}

}  // namespace
}  // namespace korvello
