// `PulseScreenCapture`: the capture stream of segmented recording on the
// sound server (PulseAudio's client API, also served by PipeWire).
// - Shareable content: one pseudo display (ID 1) while the server names a
//   default output.
// - A stream's system audio is a record stream on the default output's
//   monitor, its microphone a record stream on the source the capture device
//   identifier names (a source name); both 32-bit float stereo at 48 kHz in
//   10 ms fragments. When the server names another default output, the
//   system audio moves to its monitor (with none left, the stream stops
//   with `failedToStartAudioCapture`). The server never moves a stream: a
//   removed source, a failed stream or a lost connection stops the stream
//   with `sourceRemoved` or `connectionLost`.
// - Buffers carry their time since the stream started, in frames.
// - A recording output is a `MultiTrackAACFileWriter` with one track per
//   captured source, written on the delivery queue.
//
// Thread rule and ownership rule: as `ScreenCapture` and `CaptureStream`.
#pragma once

#include <optional>
#include <string>

#include "platform/screencapture/screen_capture.h"

namespace korvello {

class PulseScreenCapture final : public ScreenCapture {
public:
  // `server` empty: the user's server; tests name a private one.
  explicit PulseScreenCapture(std::optional<std::string> server = std::nullopt) : server_(std::move(server)) {}

  ShareableContent shareableContent() override;
  std::unique_ptr<CaptureStream> makeStream(const CaptureStreamConfiguration& configuration,
                                            StopHandler onStop) override;
  std::optional<std::string> captureDeviceUniqueID(const std::string& uid) override;

private:
  const std::optional<std::string> server_;
};

}  // namespace korvello
