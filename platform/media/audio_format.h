// The format of PCM audio in memory: sample type, rate, channel count and
// layout. Plain value.
#pragma once

#include <cstdint>

namespace korvello {

enum class AudioCommonFormat { float32, float64, int16, int32 };

struct AudioFormat {
  AudioCommonFormat commonFormat = AudioCommonFormat::float32;
  double sampleRate = 0;
  std::uint32_t channelCount = 0;
  bool interleaved = false;

  static AudioFormat float32NonInterleaved(double sampleRate, std::uint32_t channelCount) {
    return AudioFormat{AudioCommonFormat::float32, sampleRate, channelCount, false};
  }
  static AudioFormat float32Interleaved(double sampleRate, std::uint32_t channelCount) {
    return AudioFormat{AudioCommonFormat::float32, sampleRate, channelCount, true};
  }

  std::uint32_t bytesPerSample() const {
    switch (commonFormat) {
      case AudioCommonFormat::float32: return 4;
      case AudioCommonFormat::float64: return 8;
      case AudioCommonFormat::int16: return 2;
      case AudioCommonFormat::int32: return 4;
    }
    return 4;
  }
  // Bytes of one frame in one plane: all channels when interleaved, one otherwise.
  std::uint32_t bytesPerFrame() const { return bytesPerSample() * (interleaved ? channelCount : 1); }
  std::uint32_t planeCount() const { return interleaved ? 1 : channelCount; }

  friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

}  // namespace korvello
