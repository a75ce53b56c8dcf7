/*
 * Turns a failed step of the system-audio capture and its status into an error with a readable
 * message, and converts between steps and their names. The message takes the step's name from
 * rawValue, so changing a string there changes the message as well.
 */
#include "audio/capture/system_audio_capture_error.h"

#include <string>

#include "core/raw_value.h"

namespace korvello {

std::string_view rawValue(SystemAudioTapOperation operation) {
  switch (operation) {
    case SystemAudioTapOperation::createProcessTap: return "createProcessTap";
    case SystemAudioTapOperation::readTapUID: return "readTapUID";
    case SystemAudioTapOperation::readTapFormat: return "readTapFormat";
    case SystemAudioTapOperation::createAggregateDevice: return "createAggregateDevice";
    case SystemAudioTapOperation::readAggregateBufferFrameSize: return "readAggregateBufferFrameSize";
    case SystemAudioTapOperation::readDefaultOutputDevice: return "readDefaultOutputDevice";
    case SystemAudioTapOperation::registerHealthListener: return "registerHealthListener";
    case SystemAudioTapOperation::prepareBufferPool: return "prepareBufferPool";
    case SystemAudioTapOperation::createIOProc: return "createIOProc";
    case SystemAudioTapOperation::startDevice: return "startDevice";
    case SystemAudioTapOperation::resumeInterruptedCapture: return "resumeInterruptedCapture";
    case SystemAudioTapOperation::restoreDefaultInputDevice: return "restoreDefaultInputDevice";
  }
  // Reached only by a value cast from outside the enum; the switch has no default, so a compiler
  // can warn when a new case is left out.
  return "unknown";
}

std::optional<SystemAudioTapOperation> systemAudioTapOperationFromRawValue(std::string_view text) {
  return valueFromRawText(kAllSystemAudioTapOperations, text);
}

// The code is 0 for each of these errors, so only operation and status tell them apart;
// prepareBufferPool with -108 gives "System audio capture failed at prepareBufferPool (status
// -108)".
SystemAudioCaptureError::SystemAudioCaptureError(SystemAudioTapOperation operation, std::int32_t status)
    : Error("SystemAudioCaptureError", static_cast<int>(Case::audioSystem),
            "System audio capture failed at " + std::string(rawValue(operation)) + " (status " +
                std::to_string(status) + ")"),
      operation_(operation),
      status_(status) {}

SystemAudioCaptureError SystemAudioCaptureError::audioSystem(SystemAudioTapOperation operation, std::int32_t status) {
  return {operation, status};
}

}  // namespace korvello
