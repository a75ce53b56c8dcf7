/*
 * Turns the time stamps of one source's buffers into positions on a 48 kHz output timeline.
 * adjustment measures how far a buffer starts from the end of the previous one, and placement
 * applies that distance to sourceEndFrame to get a gap or an overlap. Both update the stored
 * state, so each should run once per buffer, in arrival order.
 */
#include "audio/mixing/source_timeline.h"

#include <cmath>
#include <limits>

namespace korvello {

std::optional<std::int64_t> framesForSeconds(std::optional<double> seconds) {
  if (!seconds || !std::isfinite(*seconds)) return std::nullopt;
  const double n = std::round(*seconds * 48000.0);  // halves away from zero
  // The bound is 2 to the 63rd; casting a double that large to int64 would be undefined.
  if (std::fabs(n) >= 9223372036854775808.0) return std::nullopt;
  const auto frames = static_cast<std::int64_t>(n);
  if (frames >= -1 && frames <= 1) return 0;
  return frames;
}

std::optional<std::int64_t> SourceTimeline::adjustment(const AudioPCMBuffer& buffer,
                                                       const std::optional<AudioTime>& time) {
  const double frames = buffer.frameLength();
  std::optional<double> sampleOffset;
  std::optional<double> hostOffset;
  bool ranBackwards = false;
  if (!time) {
    // A buffer without time breaks both clocks' continuity, so the next timed buffer has no
    // earlier end to compare with.
    sampleRate.reset();
    sampleStart.reset();
    sampleEndSeconds.reset();
    hostEndSeconds.reset();
  } else {
    const AudioTimeStamp& stamp = time->audioTimeStamp;
    if (stamp.hasSampleTime() && time->sampleRate > 0) {
      const double start = stamp.sampleTime / time->sampleRate;
      const double duration = frames / time->sampleRate;
      const auto newStart = static_cast<std::int64_t>(stamp.sampleTime);
      // Offsets are only meaningful within one clock rate. A change from 48000 to 48000.002
      // exceeds the tolerance, so only the host clock can answer for this buffer.
      if (sampleRate && std::fabs(*sampleRate - time->sampleRate) < 0.001 && sampleEndSeconds) {
        sampleOffset = start - *sampleEndSeconds;
        // An equal start also counts as running backwards.
        ranBackwards = sampleStart && *sampleStart >= newStart;
      }
      sampleRate = time->sampleRate;
      sampleStart = newStart;
      sampleEndSeconds = start + duration;
    } else {
      sampleRate.reset();
      sampleStart.reset();
      sampleEndSeconds.reset();
    }
    if (stamp.hasHostTime()) {
      const double hostSeconds = static_cast<double>(stamp.hostTime) / 1e9;
      if (hostEndSeconds) hostOffset = hostSeconds - *hostEndSeconds;
      const double bufferRate = buffer.format().sampleRate;
      hostEndSeconds = hostSeconds + (bufferRate > 0 ? frames / bufferRate : 0);
    } else {
      hostEndSeconds.reset();
    }
  }
  const std::optional<std::int64_t> hostFrames = framesForSeconds(hostOffset);
  const std::optional<std::int64_t> sampleFrames = framesForSeconds(sampleOffset);
  const bool hostOnly = useHostTimeForNextAdjustment;
  // Cleared on every call, even when this buffer has no host time and the result is none.
  useHostTimeForNextAdjustment = false;
  if (hostOnly) return hostFrames;
  if (ranBackwards && hostFrames && *hostFrames >= 0) return hostFrames;
  return sampleFrames ? sampleFrames : hostFrames;
}

SourceTimeline::Placement SourceTimeline::placement(std::int64_t frameCount, std::int64_t end,
                                                    std::optional<std::int64_t> adjustment) {
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  std::int64_t start = end;
  if (sourceEndFrame && adjustment) {
    std::int64_t shifted = 0;
    // An addition that overflows, or a start too near the maximum to hold frameCount more frames,
    // leaves the buffer at end.
    if (!__builtin_add_overflow(*sourceEndFrame, *adjustment, &shifted) && shifted <= max - frameCount) {
      start = shifted;
    }
  }
  // Advances by the whole buffer even when samples are dropped. With a source end of 4800, an
  // output end of 5280 and no shift, 480 frames start at 4800, all are dropped, and the source end
  // still becomes 5280.
  sourceEndFrame = start + frameCount;
  if (start < end) return Placement{0, std::min(end - start, frameCount)};
  return Placement{start - end, 0};
}

}  // namespace korvello
