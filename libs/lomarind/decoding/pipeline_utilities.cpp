/*
 * Turns clip timestamps in seconds into pairs of sample positions, and appends frames of one PCM
 * buffer to another in place, both without any state of their own.
 */
#include "libs/lomarind/decoding/pipeline_utilities.h"

#include <cmath>
#include <cstring>

#include "libs/brintholm_core/logging.h"

namespace lomarind {

using brintholm::Logging;

std::vector<SeekClip> clipRanges(const DecodingOptions& options, std::int64_t sampleCount) {
  std::vector<std::int64_t> positions;
  for (float seconds : options.clipTimestamps) {
    const float position = std::round(seconds * 16000.0f);
    // 2^63 is exactly representable; anything at or past it does not fit.
    if (!std::isfinite(position) || position >= 9223372036854775808.0f || position < -9223372036854775808.0f) continue;
    positions.push_back(static_cast<std::int64_t>(position));
  }
  // Timestamps 1, 2.5 and 4 with 160000 samples give 16000, 40000, 64000 and then 160000 as the
  // missing end: clips (16000, 40000) and (64000, 160000).
  if (positions.empty()) positions.push_back(0);
  if (positions.size() % 2 == 1) positions.push_back(sampleCount);
  std::vector<SeekClip> clips;
  clips.reserve(positions.size() / 2);
  for (std::size_t i = 0; i + 1 < positions.size(); i += 2) clips.emplace_back(positions[i], positions[i + 1]);
  return clips;
}

bool appendFrames(korvello::AudioPCMBuffer& destination, const korvello::AudioPCMBuffer& source,
                  std::int64_t startFrame, std::uint32_t frameCount) {
  if (destination.format() != source.format()) {
    Logging::debug("Format mismatch");
    return false;
  }
  // `frameCount` is widened to 64 bits for the addition, so the sum does not wrap at 32 bits.
  if (startFrame < 0 || static_cast<std::int64_t>(source.frameLength()) < startFrame + frameCount) {
    Logging::error("Insufficient audio in buffer");
    return false;
  }
  const float* const* from = source.floatChannelData();
  float* const* to = destination.floatChannelData();
  if (from == nullptr || to == nullptr) {
    Logging::error("Failed to access float channel data");
    return false;
  }
  const std::uint32_t length = destination.frameLength();
  std::uint32_t count = frameCount;
  // With capacity 1000, length 900 and 300 frames asked for, the room is 100 and 100 are copied.
  if (destination.frameCapacity() - length < count) {
    Logging::debug("Insufficient space in buffer, reducing frame count to fit");
    count = destination.frameCapacity() - length;
  }
  // Floats per frame, to scale frame offsets to float offsets: 4 bytes give 1, interleaved stereo
  // at 8 bytes gives 2.
  const std::size_t samplesPerFrame = destination.format().bytesPerFrame() / 4;
  std::memcpy(to[0] + static_cast<std::size_t>(length) * samplesPerFrame,
              from[0] + static_cast<std::size_t>(startFrame) * samplesPerFrame,
              static_cast<std::size_t>(count) * samplesPerFrame * sizeof(float));
  destination.setFrameLength(length + count);
  return true;
}

}  // namespace lomarind
