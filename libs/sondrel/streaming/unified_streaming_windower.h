// `UnifiedStreamingWindower`: plans the streaming unified recognizer's
// overlapping encoder windows over a growing sample stream. Each window
// ends one chunk after the previous one (the first also holds its
// look-ahead), reaches back at most a full window, starts on a frame, and
// holds back its look-ahead frames unless it is the final one.
//
//   UnifiedStreamingWindower windower{config};
//   while (auto window = windower.nextWindow(received, false)) encode(*window);
//
// Plain value; used from its owner's executor only.
#pragma once

#include <cstdint>
#include <optional>

#include "libs/sondrel/streaming/unified_config.h"

namespace sondrel {

struct UnifiedStreamingWindower {
  // Global sample offsets [startSample, endSample), the window's first
  // frame, and the frames at its end not to decode yet.
  struct Window {
    std::int64_t startSample = 0;
    std::int64_t endSample = 0;
    std::int64_t startFrame = 0;
    std::int64_t rightContextFrames = 0;
    friend bool operator==(const Window&, const Window&) = default;
  };

  // The window-local frames [first, last) to decode, and how many frames
  // before the window's start were given up (failed windows pushed them
  // out of its left context).
  struct FrameRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t skipped = 0;
  };

  UnifiedConfig config;
  std::int64_t consumedSamples = 0;
  // Frames decoded so far: the owner advances it, planning never does.
  std::int64_t decodedFrames = 0;
  bool finalFlushEmitted = false;

  // The next window for `totalSamples` received, or none until enough
  // arrived (or ever again once the final window was handed out).
  std::optional<Window> nextWindow(std::int64_t totalSamples, bool isFinal);

  // What `window` decodes of the `encoderFrames` its encoder reported:
  // from the first undecoded frame to its look-ahead; none when that is
  // empty. Frames that fell out of the window are skipped: `decodedFrames`
  // moves to its start, so the stream never stalls.
  std::optional<FrameRange> framesToDecode(const Window& window, std::int64_t encoderFrames);
  // After a successful decode only, so a failed window's frames are decoded
  // from the next window's left context.
  void markDecoded(const Window& window, const FrameRange& range) { decodedFrames = window.startFrame + range.last; }
};

}  // namespace sondrel
