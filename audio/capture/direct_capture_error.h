// The failures of the direct microphone capture: the step at which a call to
// the audio system failed (`DirectCaptureOperation`, raw value = case name)
// with its status, or a failure to watch the selected device. The message is
// the user-facing description, e.g. "Direct microphone capture failed at
// selectDevice (status -50)". Immutable values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvello {

enum class DirectCaptureOperation {
  createCaptureUnit,
  enableInput,
  disableOutput,
  selectDevice,
  verifyDevice,
  readInputFormat,
  setClientFormat,
  configureMaximumFrames,
  installInputCallback,
  initialize,
  start,
  resume,
  render,
  prepareBufferPool,
  monitorSelectedDevice,
};

std::string_view rawValue(DirectCaptureOperation operation);

// Statuses of the capture itself, beside the ones the audio system returns.
namespace direct_capture_status {
inline constexpr std::int32_t tooManyFramesToProcess = -10874;  // no or too many frames in a callback
inline constexpr std::int32_t cannotDoInCurrentContext = -10863;  // no free slot, or the pump refused
inline constexpr std::int32_t bufferPoolUnavailable = -108;     // the pool could not be made
}  // namespace direct_capture_status

class DirectCaptureError : public Error {
public:
  enum class Case { audioSystem = 0, selectedDeviceMonitoringFailed = 1 };

  static DirectCaptureError audioSystem(DirectCaptureOperation operation, std::int32_t status);
  static DirectCaptureError selectedDeviceMonitoringFailed(std::string message);

  Case errorCase() const { return case_; }
  DirectCaptureOperation operation() const { return operation_; }
  std::int32_t status() const { return status_; }
  const std::string& monitoringMessage() const { return monitoringMessage_; }

  friend bool operator==(const DirectCaptureError& a, const DirectCaptureError& b) {
    if (a.case_ != b.case_) return false;
    return a.case_ == Case::audioSystem ? a.operation_ == b.operation_ && a.status_ == b.status_
                                        : a.monitoringMessage_ == b.monitoringMessage_;
  }

private:
  DirectCaptureError(Case c, DirectCaptureOperation operation, std::int32_t status, std::string monitoringMessage,
                     std::string description);
  Case case_;
  DirectCaptureOperation operation_;
  std::int32_t status_;
  std::string monitoringMessage_;
};

}  // namespace korvello
