// Decoded audio as an asset reader hands it out: a presentation time stamp,
// a sample count, a format description and the samples as a list of audio
// buffers (the channels inside one buffer are interleaved). Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace korvello {

// Format codes, as four characters packed big-endian.
constexpr std::uint32_t kAudioFormatLinearPCM = 0x6c70636d;   // "lpcm"
constexpr std::uint32_t kAudioFormatMPEG4AAC = 0x61616320;    // "aac "
constexpr std::uint32_t kAudioFormatOther = 0x3f3f3f3f;       // "????": any other codec
constexpr std::uint32_t kAudioFormatFlagIsFloat = 1u << 0;
constexpr std::uint32_t kAudioFormatFlagIsNonInterleaved = 1u << 5;

// A rational time value / timescale; `numeric` is false for an invalid time.
struct MediaTime {
  std::int64_t value = 0;
  std::int32_t timescale = 0;
  bool numeric = false;

  static MediaTime make(std::int64_t value, std::int32_t timescale) { return MediaTime{value, timescale, true}; }
  // The time in units of 1/`timescale`, rounded half away from zero; none
  // when the time is not numeric or the result does not fit in 64 bits.
  std::optional<std::int64_t> rescaled(std::int32_t newTimescale) const;

  friend bool operator==(const MediaTime&, const MediaTime&) = default;
};

struct AudioStreamBasicDescription {
  std::uint32_t formatID = 0;
  double sampleRate = 0;
  std::uint32_t formatFlags = 0;
  std::uint32_t channelsPerFrame = 0;
  std::uint32_t bitsPerChannel = 0;

  friend bool operator==(const AudioStreamBasicDescription&, const AudioStreamBasicDescription&) = default;
};

enum class MediaType { audio, video, other };

struct AudioFormatDescription {
  MediaType mediaType = MediaType::audio;
  std::optional<AudioStreamBasicDescription> streamDescription;
};

// One buffer of a buffer list; `data` points into the sample buffer's storage.
struct AudioBuffer {
  std::uint32_t numberChannels = 0;
  std::uint32_t dataByteSize = 0;
  const void* data = nullptr;
};

struct AudioSampleBuffer {
  MediaTime presentationTimeStamp;
  std::int64_t numSamples = 0;
  std::optional<AudioFormatDescription> formatDescription;
  // The planes of the buffer list, 32-bit floats; `channelsPerPlane[i]`
  // channels are interleaved in plane i.
  std::vector<std::vector<float>> planes;
  std::vector<std::uint32_t> channelsPerPlane;
  // False while a capture has not filled the samples yet.
  bool dataIsReady = true;

  std::vector<AudioBuffer> audioBufferList() const;
};

}  // namespace korvello
