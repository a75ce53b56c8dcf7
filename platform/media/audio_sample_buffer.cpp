/*
 * Converts media times between timescales in exact integer arithmetic, and presents a sample
 * buffer's planes as a list of borrowed views.
 */
#include "platform/media/audio_sample_buffer.h"

#include <limits>

namespace korvello {

std::optional<std::int64_t> MediaTime::rescaled(std::int32_t newTimescale) const {
  if (!numeric || timescale <= 0 || newTimescale <= 0) return std::nullopt;
  if (timescale == newTimescale) return value;
  // A 64-bit value times a 32-bit timescale can exceed 64 bits. For 1024 at 44100 to 48000, the
  // quotient is 1114 with remainder 24600; twice that reaches 44100, so the result is 1115.
  __int128 scaled = static_cast<__int128>(value) * newTimescale;
  __int128 quotient = scaled / timescale;
  __int128 remainder = scaled % timescale;
  // Half away from zero: a remainder of at least half the divisor rounds outwards.
  __int128 twice = remainder < 0 ? -2 * remainder : 2 * remainder;
  if (twice >= timescale) quotient += scaled < 0 ? -1 : 1;
  if (quotient > std::numeric_limits<std::int64_t>::max() || quotient < std::numeric_limits<std::int64_t>::min()) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(quotient);
}

// The entries point into `planes`, so they hold only until those vectors change. A plane without a
// channel entry reports 0 channels.
std::vector<AudioBuffer> AudioSampleBuffer::audioBufferList() const {
  std::vector<AudioBuffer> list;
  list.reserve(planes.size());
  for (std::size_t i = 0; i < planes.size(); ++i) {
    std::uint32_t channels = i < channelsPerPlane.size() ? channelsPerPlane[i] : 0;
    list.push_back(AudioBuffer{channels, static_cast<std::uint32_t>(planes[i].size() * sizeof(float)),
                               planes[i].empty() ? nullptr : planes[i].data()});
  }
  return list;
}

}  // namespace korvello
