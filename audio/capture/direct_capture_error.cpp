#include "audio/capture/direct_capture_error.h"

namespace korvello {

std::string_view rawValue(DirectCaptureOperation operation) {
  switch (operation) {
    case DirectCaptureOperation::createCaptureUnit: return "createCaptureUnit";
    case DirectCaptureOperation::enableInput: return "enableInput";
    case DirectCaptureOperation::disableOutput: return "disableOutput";
    case DirectCaptureOperation::selectDevice: return "selectDevice";
    case DirectCaptureOperation::verifyDevice: return "verifyDevice";
    case DirectCaptureOperation::readInputFormat: return "readInputFormat";
    case DirectCaptureOperation::setClientFormat: return "setClientFormat";
    case DirectCaptureOperation::configureMaximumFrames: return "configureMaximumFrames";
    case DirectCaptureOperation::installInputCallback: return "installInputCallback";
    case DirectCaptureOperation::initialize: return "initialize";
    case DirectCaptureOperation::start: return "start";
    case DirectCaptureOperation::resume: return "resume";
    case DirectCaptureOperation::render: return "render";
    case DirectCaptureOperation::prepareBufferPool: return "prepareBufferPool";
    case DirectCaptureOperation::monitorSelectedDevice: return "monitorSelectedDevice";
  }
  return "unknown";
}

DirectCaptureError::DirectCaptureError(Case c, DirectCaptureOperation operation, std::int32_t status,
                                       std::string monitoringMessage, std::string description)
    : Error("DirectCaptureError", static_cast<int>(c), std::move(description)),
      case_(c),
      operation_(operation),
      status_(status),
      monitoringMessage_(std::move(monitoringMessage)) {}

DirectCaptureError DirectCaptureError::audioSystem(DirectCaptureOperation operation, std::int32_t status) {
  return {Case::audioSystem, operation, status, "",
          "Direct microphone capture failed at " + std::string(rawValue(operation)) + " (status " +
              std::to_string(status) + ")"};
}

DirectCaptureError DirectCaptureError::selectedDeviceMonitoringFailed(std::string message) {
  std::string description = "Direct microphone capture failed at " +
                            std::string(rawValue(DirectCaptureOperation::monitorSelectedDevice)) + " (" + message +
                            ")";
  return {Case::selectedDeviceMonitoringFailed, DirectCaptureOperation::monitorSelectedDevice, 0, std::move(message),
          std::move(description)};
}

}  // namespace korvello
