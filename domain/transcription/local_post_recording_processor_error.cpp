/*
 * Fills the base Error with the case number and a text made from the case, and keeps the case and
 * code as fields for comparison and for readers of the error.
 */
#include "domain/transcription/local_post_recording_processor_error.h"

#include <string>

namespace korvello {
namespace {
// The code appears in the text for stableInputFailed alone: code 5 gives "stableInputFailed(5)",
// while the other cases ignore it.
std::string describe(LocalPostRecordingProcessorError::Case c, std::int32_t code) {
  switch (c) {
    case LocalPostRecordingProcessorError::Case::stableInputFailed: return "stableInputFailed(" + std::to_string(code) + ")";
    case LocalPostRecordingProcessorError::Case::jobAlreadyActive: return "jobAlreadyActive";
    case LocalPostRecordingProcessorError::Case::invalidTranscriptTimecodes: return "invalidTranscriptTimecodes";
    case LocalPostRecordingProcessorError::Case::currentRecordMissing: return "currentRecordMissing";
    case LocalPostRecordingProcessorError::Case::recognitionInterrupted: return "recognitionInterrupted";
  }
  return {};
}
}  // namespace

LocalPostRecordingProcessorError::LocalPostRecordingProcessorError(Case c, std::int32_t code)
    : Error("LocalPostRecordingProcessorError", static_cast<int>(c), describe(c, code)), case_(c), code_(code) {}

}  // namespace korvello
