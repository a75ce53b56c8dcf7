/*
 * Stores the given names and stage, and derives the diagnostic cause from the stage alone:
 * "memory." followed by the component's raw value, with the engine and model names left out.
 */
#include "domain/transcription/transcription_out_of_memory_error.h"

namespace korvello {

TranscriptionOutOfMemoryError::TranscriptionOutOfMemoryError(std::string engineName, Component component,
                                                             std::string modelNameKey)
    : Error("TranscriptionOutOfMemoryError", static_cast<int>(Case::outOfMemory), "outOfMemory"),
      engineName_(std::move(engineName)),
      component_(component),
      modelNameKey_(std::move(modelNameKey)) {}

std::string TranscriptionOutOfMemoryError::postRecordingDiagnosticCause() const {
  return "memory." + std::string(rawValue(component_));
}

}  // namespace korvello
