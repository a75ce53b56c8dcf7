// The default-input functions the direct-capture runtime keeps its default
// input with (`BackendDefaultInputDevice`): it reads
// the server's default input before system capture starts and puts it back
// afterwards, so that building the capture never leaves another default
// input behind.
//
// Thread rule: any thread; both block briefly on the server. Ownership rule:
// the backend outlives the call.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "audio/runtime/direct_capture_ports.h"
#include "platform/audio/audio_device_backend.h"

namespace korvello {

// None when the read fails or the server names no default input.
std::optional<std::uint32_t> readDefaultInputDevice(AudioDeviceBackend& backend);
// True when `deviceID` is the default input afterwards; writes only when the
// default changed meanwhile (or cannot be read).
bool restoreDefaultInputDevice(AudioDeviceBackend& backend, std::uint32_t deviceID);

// The two above over a backend the keeper shares.
class BackendDefaultInputDevice final : public DefaultInputDeviceKeeping {
public:
  explicit BackendDefaultInputDevice(std::shared_ptr<AudioDeviceBackend> backend) : backend_(std::move(backend)) {}
  std::optional<std::uint32_t> readDefaultInputDevice() override { return korvello::readDefaultInputDevice(*backend_); }
  bool restoreDefaultInputDevice(std::uint32_t deviceID) override {
    return korvello::restoreDefaultInputDevice(*backend_, deviceID);
  }

private:
  std::shared_ptr<AudioDeviceBackend> backend_;
};

}  // namespace korvello
