// The failure text an audio preparation stores on its record, and the error
// of a record whose audio no recording engine captured.
#pragma once

#include <exception>
#include <string>

#include "audio/runtime/recording_session_error.h"
#include "core/error.h"
#include "recording/values/recording_session_values.h"

namespace korvello {

class RecordAudioPreparationCoordinatorError : public Error {
public:
  enum class Case { importedAudioNotReady = 0 };
  RecordAudioPreparationCoordinatorError();
  Case errorCase() const { return Case::importedAudioNotReady; }
};

// An engine error of the segmented capture shows its own description, an
// invalid stored engine a fixed text, every other error only its domain and
// code (never a text it carries, which may name files).
std::string audioPreparationFailureMessage(const std::exception_ptr& error);

// A segmented record without the segment directory its preparation needs.
RecordingSessionError segmentedCaptureArtifactsUnavailable();

// The answer of an audio preparation that failed with `message`.
RecordingSessionStopResult audioPreparationFailedResult(std::string message);

}  // namespace korvello
