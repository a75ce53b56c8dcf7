// `RecordingSessionError`: why a recording could not start or finish. Only
// `audioFinalizationFailed` is told apart in post-recording diagnostics.
// Plain value.
#pragma once

#include <string>

#include "core/error.h"
#include "domain/transcription/post_recording_failure_diagnostic.h"

namespace korvello {

class RecordingSessionError : public Error, public PostRecordingDiagnosticCause {
public:
  enum class Case {
    invalidAudioRecordingEngine = 0, audioRecordingStartFailed = 1, audioFinalizationFailed = 2,
    unsupportedTranscriptionMode = 3, invalidTranscriptionConfiguration = 4, microphonePermissionDenied = 5,
    screenRecordingPermissionDenied = 6, systemAudioPermissionDenied = 7, sessionAlreadyActive = 8,
    missingRequiredAudioFilePath = 9, startCancelled = 10,
  };

  // `text`: the message of `audioRecordingStartFailed` and
  // `audioFinalizationFailed`, the decoding error's of
  // `invalidAudioRecordingEngine`.
  explicit RecordingSessionError(Case c, std::string text = {});

  Case errorCase() const { return case_; }
  const std::string& text() const { return text_; }
  std::string postRecordingDiagnosticCause() const override;

  friend bool operator==(const RecordingSessionError& a, const RecordingSessionError& b) {
    return a.case_ == b.case_ && a.text_ == b.text_;
  }

private:
  Case case_;
  std::string text_;
};

}  // namespace korvello
