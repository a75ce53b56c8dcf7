// The steps of post-recording work that a failure diagnostic names, the
// short stable cause code of an error and the one log line of a failure.
// Stateless; any thread.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace korvello {

struct PostRecordingFailureDiagnostic {
  enum class Step {
    feedStart, feedAppend, feedSeal, feedRead, feedCleanup, audioFinalization, mixAudio, enqueue, waitForReadyAudio,
    prepareStableAudio, loadCheckpoint, exportCheckpointState, preparePreliminaryPublication, saveCheckpoint,
    publishPreliminaryTranscript, synchronizeDocument, restoreCheckpoint, normalizeAudio, createEngine, recognize,
    recognizeTail, readRetrySuffix, finishRecognition, mapResult, publish, requiredModels, saveStatus,
    saveRecordingDuration, saveRecordingMetadata, recoverJob, process
  };

  // The case name, e.g. "feedAppend".
  static std::string_view name(Step step);

  // The cause code of any error: its own code when it offers one
  // (`PostRecordingFailureCauseCoding`), "recording.failed" for an
  // `AudioRecordingFailure`, else its domain and code.
  static std::string causeCode(const std::exception_ptr& error);
  // "Post-recording operation failed: step=<step> cause=<cause>" at error level.
  static void log(Step step, std::string_view cause);
};

// Implemented by errors of other areas that know their own cause code.
class PostRecordingFailureCauseCoding {
public:
  virtual std::string causeCode() const = 0;

protected:
  ~PostRecordingFailureCauseCoding() = default;
};

}  // namespace korvello
