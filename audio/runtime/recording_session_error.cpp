/*
 * Sets up the error's message and maps its case to a diagnostic cause string.
 */
#include "audio/runtime/recording_session_error.h"

namespace korvello {

// The base copies `text` before it is moved; an empty one stays empty in `text_`.
RecordingSessionError::RecordingSessionError(Case c, std::string text)
    : Error("RecordingSessionError", static_cast<int>(c), text.empty() ? "RecordingSessionError" : text),
      case_(c),
      text_(std::move(text)) {}

std::string RecordingSessionError::postRecordingDiagnosticCause() const {
  return case_ == Case::audioFinalizationFailed ? "recording.audioFinalizationFailed" : "recording.failed";
}

}  // namespace korvello
