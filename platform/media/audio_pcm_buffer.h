// A buffer of PCM audio with a fixed format and frame capacity and a
// settable frame length. Non-interleaved formats keep one plane per channel,
// interleaved formats one plane for all. Float channel data is offered only
// for 32-bit float formats.
//
// Thread rule: used by one thread at a time. Ownership rule: owns its planes;
// pointers from the data accessors live as long as the buffer.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/media/audio_format.h"

namespace korvello {

class AudioPCMBuffer {
public:
  // None when the format has no channel or no positive rate, or the capacity
  // is too large to allocate.
  static std::optional<AudioPCMBuffer> create(const AudioFormat& format, std::uint32_t frameCapacity);

  AudioPCMBuffer(AudioPCMBuffer&&) noexcept = default;
  AudioPCMBuffer& operator=(AudioPCMBuffer&&) noexcept = default;
  AudioPCMBuffer(const AudioPCMBuffer&) = delete;
  AudioPCMBuffer& operator=(const AudioPCMBuffer&) = delete;

  const AudioFormat& format() const { return format_; }
  std::uint32_t frameCapacity() const { return frameCapacity_; }
  std::uint32_t frameLength() const { return frameLength_; }
  // Clamped to the capacity.
  void setFrameLength(std::uint32_t frames) { frameLength_ = frames > frameCapacity_ ? frameCapacity_ : frames; }

  // One pointer per plane (per channel when non-interleaved); null unless
  // the format is 32-bit float.
  float* const* floatChannelData();
  const float* const* floatChannelData() const;
  // The raw planes of any format.
  std::uint32_t planeCount() const { return static_cast<std::uint32_t>(planes_.size()); }
  void* planeData(std::uint32_t plane) { return planes_[plane].data(); }
  const void* planeData(std::uint32_t plane) const { return planes_[plane].data(); }

private:
  AudioPCMBuffer() = default;
  AudioFormat format_;
  std::uint32_t frameCapacity_ = 0;
  std::uint32_t frameLength_ = 0;
  // 8-byte elements keep every sample type aligned.
  std::vector<std::vector<std::uint64_t>> planes_;
  std::vector<float*> floatPointers_;
};

}  // namespace korvello
