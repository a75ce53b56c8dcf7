#include "transcription/core/post_recording_failure_diagnostic.h"

#include <array>

namespace korvello {

std::string_view PostRecordingFailureDiagnostic::name(Step step) {
  static constexpr std::array<std::string_view, 31> names = {
      "feedStart", "feedAppend", "feedSeal", "feedRead", "feedCleanup", "audioFinalization", "mixAudio", "enqueue",
      "waitForReadyAudio", "prepareStableAudio", "loadCheckpoint", "exportCheckpointState",
      "preparePreliminaryPublication", "saveCheckpoint", "publishPreliminaryTranscript", "synchronizeDocument",
      "restoreCheckpoint", "normalizeAudio", "createEngine", "recognize", "recognizeTail", "readRetrySuffix",
      "finishRecognition", "mapResult", "publish", "requiredModels", "saveStatus", "saveRecordingDuration",
      "saveRecordingMetadata", "recoverJob", "process"};
  return names[static_cast<std::size_t>(step)];
}

}  // namespace korvello
