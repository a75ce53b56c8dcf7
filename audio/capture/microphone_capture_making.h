// `MicrophoneCaptureMaking`: makes the capture of one microphone, not yet
// started; a recording runtime makes one for each device it switches to.
// `DirectMicrophoneCaptures` makes them on a sound server.
//
// Main actor only. Ownership rule: the runtime shares the maker and owns
// what it makes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "audio/capture/audio_capture_controlling.h"
#include "audio/capture/microphone_device_catalog.h"

namespace korvello {

class MicrophoneCaptureMaking {
public:
  virtual ~MicrophoneCaptureMaking() = default;

  virtual std::shared_ptr<AudioCaptureControlling> makeMicrophoneCapture(const MicrophoneDevice& device) = 0;

protected:
  MicrophoneCaptureMaking() = default;
  MicrophoneCaptureMaking(const MicrophoneCaptureMaking&) = default;
  MicrophoneCaptureMaking& operator=(const MicrophoneCaptureMaking&) = default;
};

// Direct captures on `server` (none: the user's server), each with its own
// device-loss monitor and the system's microphone permission.
class DirectMicrophoneCaptures final : public MicrophoneCaptureMaking {
public:
  explicit DirectMicrophoneCaptures(std::optional<std::string> server) : server_(std::move(server)) {}
  std::shared_ptr<AudioCaptureControlling> makeMicrophoneCapture(const MicrophoneDevice& device) override;

private:
  std::optional<std::string> server_;
};

}  // namespace korvello
