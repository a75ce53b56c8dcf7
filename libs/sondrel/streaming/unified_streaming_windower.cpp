/*
 * Plans which samples to encode next and which of the resulting frames to decode. `nextWindow`
 * advances the sample position as soon as it hands out a window, whereas the decoded-frame
 * position moves only through `markDecoded` or a skip, so the two can drift apart when a window
 * fails.
 */
#include "libs/sondrel/streaming/unified_streaming_windower.h"

#include <algorithm>

namespace sondrel {

std::optional<UnifiedStreamingWindower::Window> UnifiedStreamingWindower::nextWindow(std::int64_t totalSamples,
                                                                                      bool isFinal) {
  if (finalFlushEmitted) return std::nullopt;
  const std::int64_t consumed = consumedSamples;
  // With a chunk of 100 and a look-ahead of 50, windows end at 150, 250, 350 and so on.
  const std::int64_t need = config.chunkSamples() + (consumed == 0 ? config.rightSamples() : 0);
  const std::int64_t target = consumed + need;
  std::int64_t end = 0;
  if (totalSamples >= target) {
    end = target;
  } else if (!isFinal) {
    return std::nullopt;
  } else if (consumed < totalSamples) {
    end = totalSamples;
  } else if (totalSamples < 1 || consumed > totalSamples) {
    return std::nullopt;
  } else {
    // Nothing new: this window decodes the look-ahead earlier ones held back.
    end = totalSamples;
  }
  // Final input may still need several windows; only the one that reaches the last sample closes
  // the stream.
  const bool isFinalWindow = isFinal && end >= totalSamples;
  if (isFinalWindow) finalFlushEmitted = true;
  const std::int64_t frame = config.frameSamples;
  std::int64_t start = std::max<std::int64_t>(0, end - config.windowSamples());
  // Rounds up to a whole frame, so the window never exceeds its full length.
  start = (start + frame - 1) / frame * frame;
  consumedSamples = end;
  return Window{start, end, start / frame, isFinalWindow ? 0 : config.rightFrames};
}

std::optional<UnifiedStreamingWindower::FrameRange> UnifiedStreamingWindower::framesToDecode(
    const Window& window, std::int64_t encoderFrames) {
  FrameRange range;
  range.first = decodedFrames - window.startFrame;
  range.last = encoderFrames - window.rightContextFrames;
  // With 20 frames decoded and a window starting at frame 30, 10 are skipped and decoding starts
  // at local frame 0.
  if (range.first < 0) {
    range.skipped = -range.first;
    range.first = 0;
    decodedFrames = window.startFrame;
  }
  if (range.last <= range.first) {
    if (range.skipped == 0) return std::nullopt;
    range.last = range.first;  // only the skip to report
  }
  return range;
}

}  // namespace sondrel
