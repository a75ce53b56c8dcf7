// What the direct-capture runtime is given besides its captures, mixer,
// writer and microphone maker: the server's default input it keeps across
// building the system capture (`DefaultInputDeviceKeeping`; `none()` keeps
// nothing), and the points at which a test watches or holds it back
// (`DirectCaptureTestHooks`; the application runs with `none()`, which does
// nothing).
//
// Thread rule: main actor, as the runtime; the default-input calls block
// briefly on the server. Ownership rule: the runtime shares both.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "audio/capture/system_audio_capture_health_state.h"
#include "domain/settings/audio_input_source.h"
#include "core/concurrency/task.h"

namespace korvello {

class DefaultInputDeviceKeeping {
public:
  virtual ~DefaultInputDeviceKeeping() = default;

  static std::shared_ptr<DefaultInputDeviceKeeping> none();

  // None when it cannot be read; then nothing is put back.
  virtual std::optional<std::uint32_t> readDefaultInputDevice() = 0;
  // True when `deviceID` is the default input afterwards.
  virtual bool restoreDefaultInputDevice(std::uint32_t deviceID) = 0;

protected:
  DefaultInputDeviceKeeping() = default;
  DefaultInputDeviceKeeping(const DefaultInputDeviceKeeping&) = default;
  DefaultInputDeviceKeeping& operator=(const DefaultInputDeviceKeeping&) = default;
};

class DirectCaptureTestHooks {
public:
  virtual ~DirectCaptureTestHooks() = default;

  static std::shared_ptr<DirectCaptureTestHooks> none();

  // An interruption of `source` has been dealt with, or found stale.
  virtual void interruptionProcessed(AudioInputSource source) = 0;
  // Awaited before a system-capture health event of this runtime is handled.
  virtual Task<void> beforeSystemCaptureHealthHandling(SystemAudioCaptureHealthEvent event) = 0;
  // The event has been handled, or found stale.
  virtual void systemCaptureHealthHandled(const SystemAudioCaptureHealthEvent& event) = 0;

protected:
  DirectCaptureTestHooks() = default;
  DirectCaptureTestHooks(const DirectCaptureTestHooks&) = default;
  DirectCaptureTestHooks& operator=(const DirectCaptureTestHooks&) = default;
};

}  // namespace korvello
