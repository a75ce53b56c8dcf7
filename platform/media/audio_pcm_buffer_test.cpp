/*
 * Checks that the buffer list mirrors the planes and that its byte sizes follow the frame length,
 * running one set of checks over interleaved, non-interleaved and 16-bit formats.
 */
#include "platform/media/audio_pcm_buffer.h"

#include <gtest/gtest.h>

namespace korvello {
namespace {

TEST(AudioPCMBufferTest, BufferListDescribesThePlanesAndFollowsTheFrameLength) {
  struct Case {
    AudioFormat format;
    std::uint32_t buffers;
    std::uint32_t channelsPerBuffer;
    std::uint32_t bytesPerFrame;
  };
  // The columns after the format are the number of list entries, the channels in each and the
  // bytes of a frame in one plane.
  const Case cases[] = {
      {AudioFormat::float32Interleaved(48000, 2), 1, 2, 8},
      {AudioFormat::float32NonInterleaved(44100, 2), 2, 1, 4},
      {AudioFormat{AudioCommonFormat::int16, 16000, 1, true}, 1, 1, 2},
  };
  for (const auto& c : cases) {
    auto buffer = AudioPCMBuffer::create(c.format, 480);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(c.format.bytesPerFrame(), c.bytesPerFrame);
    auto list = buffer->mutableAudioBufferList();
    ASSERT_EQ(list.size(), c.buffers);
    for (std::uint32_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].numberChannels, c.channelsPerBuffer);
      EXPECT_EQ(list[i].data, buffer->planeData(i));
      // A new buffer has capacity but no frames yet, so its entries start at zero bytes.
      EXPECT_EQ(list[i].dataByteSize, 0u);
    }
    buffer->setFrameLength(100);
    // For the three cases this expects 800, 400 and 200 bytes per entry.
    for (const auto& b : buffer->audioBufferList()) EXPECT_EQ(b.dataByteSize, 100 * c.bytesPerFrame);
    buffer->setFrameLength(100000);  // clamped to the capacity
    EXPECT_EQ(buffer->frameLength(), 480u);
    for (const auto& b : buffer->audioBufferList()) EXPECT_EQ(b.dataByteSize, 480 * c.bytesPerFrame);
  }
}

}  // namespace
}  // namespace korvello
