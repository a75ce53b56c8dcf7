/*
 * Supplies do-nothing implementations of two direct-capture ports, so that a holder can call the
 * port without a null check. Each `none()` hands out one shared, stateless instance.
 */
#include "audio/runtime/direct_capture_ports.h"

namespace korvello {

namespace {

class NoDefaultInputDevice final : public DefaultInputDeviceKeeping {
public:
  std::optional<std::uint32_t> readDefaultInputDevice() override { return std::nullopt; }
  // Reports success because the read above gives none, which leaves no device to put back.
  bool restoreDefaultInputDevice(std::uint32_t) override { return true; }
};

class NoDirectCaptureTestHooks final : public DirectCaptureTestHooks {
public:
  void interruptionProcessed(AudioInputSource) override {}
  Task<void> beforeSystemCaptureHealthHandling(SystemAudioCaptureHealthEvent) override { co_return; }
  void systemCaptureHealthHandled(const SystemAudioCaptureHealthEvent&) override {}
};

}  // namespace

std::shared_ptr<DefaultInputDeviceKeeping> DefaultInputDeviceKeeping::none() {
  // A function-local static is initialised once, on first use, even when several threads arrive
  // together.
  static const std::shared_ptr<DefaultInputDeviceKeeping> none = std::make_shared<NoDefaultInputDevice>();
  return none;
}

std::shared_ptr<DirectCaptureTestHooks> DirectCaptureTestHooks::none() {
  static const std::shared_ptr<DirectCaptureTestHooks> none = std::make_shared<NoDirectCaptureTestHooks>();
  return none;
}

}  // namespace korvello
