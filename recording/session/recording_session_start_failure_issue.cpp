/*
 * Turns the exception that ended a start into the issue to store, by rethrowing it and choosing
 * first on its type, then on its case. Whatever matches neither error type, or carries a case with
 * no issue of its own, yields none.
 */
#include "recording/session/recording_session_start_failure_issue.h"

#include "audio/capture/system_audio_capture_error.h"
#include "audio/runtime/recording_session_error.h"

namespace korvello {

std::optional<RecordingSessionIssue> recordingSessionIssue(const std::exception_ptr& startFailure) {
  // Rethrowing a null exception pointer is undefined, so a start without a failure returns before
  // the try.
  if (!startFailure) return std::nullopt;
  try {
    std::rethrow_exception(startFailure);
  } catch (const RecordingSessionError& error) {
    using Case = RecordingSessionError::Case;
    using Kind = RecordingSessionIssue::Kind;
    switch (error.errorCase()) {
      case Case::invalidAudioRecordingEngine: return RecordingSessionIssue::invalidAudioRecordingEngine(error.text());
      // Both cases give the same issue, and only the error's text still tells them apart.
      case Case::audioRecordingStartFailed:
      case Case::audioFinalizationFailed: return RecordingSessionIssue::audioRecordingFailed(error.text());
      case Case::invalidTranscriptionConfiguration: return RecordingSessionIssue{Kind::invalidTranscriptionConfiguration};
      case Case::microphonePermissionDenied: return RecordingSessionIssue{Kind::microphonePermissionDenied};
      case Case::screenRecordingPermissionDenied: return RecordingSessionIssue{Kind::screenRecordingPermissionDenied};
      case Case::systemAudioPermissionDenied: return RecordingSessionIssue{Kind::systemAudioPermissionDenied};
      case Case::unsupportedTranscriptionMode:
      case Case::sessionAlreadyActive:
      case Case::missingRequiredAudioFilePath:
      case Case::startCancelled: return std::nullopt;
    }
    // Reached only with a case value outside the list above.
    return std::nullopt;
  } catch (const SystemAudioCaptureError&) {
    // The capture error's own details are dropped and the kind alone is kept.
    return RecordingSessionIssue{RecordingSessionIssue::Kind::systemAudioUnavailable};
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace korvello
