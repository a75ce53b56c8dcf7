// The failures of the system-audio capture: the step that failed
// (`SystemAudioTapOperation`, raw value = case name) with the status of the
// failed call, or a fixed status where no call failed:
// `audio_status::badObject` for a missing object, `paramError` for a zero or
// unusable value read back, `system_audio_status::bufferPoolUnavailable`
// when the pool could not be made, `audio_status::notRunning` for resuming
// an interrupted capture. The message is the user-facing description, e.g.
// "System audio capture failed at startDevice (status 6)". Immutable values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error.h"

namespace korvello {

enum class SystemAudioTapOperation {
  createProcessTap,
  readTapUID,
  readTapFormat,
  createAggregateDevice,
  readAggregateBufferFrameSize,
  readDefaultOutputDevice,
  registerHealthListener,
  prepareBufferPool,
  createIOProc,
  startDevice,
  resumeInterruptedCapture,
  restoreDefaultInputDevice,
};

inline constexpr std::array kAllSystemAudioTapOperations = {
    SystemAudioTapOperation::createProcessTap,          SystemAudioTapOperation::readTapUID,
    SystemAudioTapOperation::readTapFormat,             SystemAudioTapOperation::createAggregateDevice,
    SystemAudioTapOperation::readAggregateBufferFrameSize, SystemAudioTapOperation::readDefaultOutputDevice,
    SystemAudioTapOperation::registerHealthListener,    SystemAudioTapOperation::prepareBufferPool,
    SystemAudioTapOperation::createIOProc,              SystemAudioTapOperation::startDevice,
    SystemAudioTapOperation::resumeInterruptedCapture,  SystemAudioTapOperation::restoreDefaultInputDevice,
};

std::string_view rawValue(SystemAudioTapOperation operation);
// Nothing for a text that is not exactly one of the case names.
std::optional<SystemAudioTapOperation> systemAudioTapOperationFromRawValue(std::string_view text);

namespace system_audio_status {
inline constexpr std::int32_t bufferPoolUnavailable = -108;
inline constexpr std::int32_t unspecified = 0x77686174;  // 'what'
}  // namespace system_audio_status

class SystemAudioCaptureError : public Error {
public:
  enum class Case { audioSystem = 0 };

  static SystemAudioCaptureError audioSystem(SystemAudioTapOperation operation, std::int32_t status);

  Case errorCase() const { return Case::audioSystem; }
  SystemAudioTapOperation operation() const { return operation_; }
  std::int32_t status() const { return status_; }

  friend bool operator==(const SystemAudioCaptureError& a, const SystemAudioCaptureError& b) {
    return a.operation_ == b.operation_ && a.status_ == b.status_;
  }

private:
  SystemAudioCaptureError(SystemAudioTapOperation operation, std::int32_t status);
  SystemAudioTapOperation operation_;
  std::int32_t status_;
};

}  // namespace korvello
