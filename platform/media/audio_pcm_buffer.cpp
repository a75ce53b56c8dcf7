/*
 * Allocates zeroed planes for a format and builds two views over them, float pointers and buffer
 * list entries. Both views point into the planes' heap storage, which stays put when the buffer is
 * moved, so the planes must not be resized after `create`.
 */
#include "platform/media/audio_pcm_buffer.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>

namespace korvello {

std::optional<AudioPCMBuffer> AudioPCMBuffer::create(const AudioFormat& format, std::uint32_t frameCapacity) {
  // Written as a negated comparison so that a NaN rate is refused too.
  if (format.channelCount == 0 || !(format.sampleRate > 0)) return std::nullopt;
  AudioPCMBuffer buffer;
  buffer.format_ = format;
  buffer.frameCapacity_ = frameCapacity;
  std::uint32_t planes = format.interleaved ? 1 : format.channelCount;
  std::uint64_t samplesPerPlane =
      static_cast<std::uint64_t>(frameCapacity) * (format.interleaved ? format.channelCount : 1);
  std::uint64_t bytes = samplesPerPlane * format.bytesPerSample();
  try {
    buffer.planes_.resize(planes);
    // Rounds up to whole 8-byte words and adds one, so a capacity of 0 still has storage. For 480
    // interleaved stereo float frames, 3840 bytes become 481 words.
    for (auto& plane : buffer.planes_) plane.assign((bytes + 7) / 8 + 1, 0);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
  try {
    if (format.commonFormat == AudioCommonFormat::float32) {
      for (auto& plane : buffer.planes_) buffer.floatPointers_.push_back(reinterpret_cast<float*>(plane.data()));
    }
    for (auto& plane : buffer.planes_) {
      buffer.bufferList_.push_back(MutableAudioBuffer{format.interleaved ? format.channelCount : 1, 0, plane.data()});
    }
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  return buffer;
}

void AudioPCMBuffer::setFrameLength(std::uint32_t frames) {
  frameLength_ = frames > frameCapacity_ ? frameCapacity_ : frames;
  const std::uint64_t bytes = static_cast<std::uint64_t>(frameLength_) * format_.bytesPerFrame();
  // The entry's size field has 32 bits: 600000000 frames of 8 bytes would wrap, so the size stops
  // at UINT32_MAX.
  const auto clamped = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, UINT32_MAX));
  for (auto& buffer : bufferList_) buffer.dataByteSize = clamped;
}

float* const* AudioPCMBuffer::floatChannelData() {
  return floatPointers_.empty() ? nullptr : floatPointers_.data();
}

const float* const* AudioPCMBuffer::floatChannelData() const {
  return floatPointers_.empty() ? nullptr : floatPointers_.data();
}

}  // namespace korvello
