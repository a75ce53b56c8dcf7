// The planes of a PCM buffer as a producer fills them: one entry per plane
// (one for an interleaved format, one per channel otherwise), each with its
// channel count, the bytes it holds and its writable data. A list is a span
// over entries that the PCM buffer owns. Plain values; the data is borrowed.
#pragma once

#include <cstdint>
#include <span>

namespace korvello {

struct MutableAudioBuffer {
  std::uint32_t numberChannels = 0;
  std::uint32_t dataByteSize = 0;
  void* data = nullptr;
};

using MutableAudioBufferList = std::span<MutableAudioBuffer>;

}  // namespace korvello
