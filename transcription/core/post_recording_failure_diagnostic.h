// The steps of post-recording work that a failure diagnostic names.
#pragma once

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
};

}  // namespace korvello
