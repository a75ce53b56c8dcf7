/*
 * Turns a failed step and its exception into short texts and writes them as one error line. The
 * caller gets the cause from causeCode and passes it to log, which adds the step name.
 */
#include "transcription/core/post_recording_failure_diagnostic.h"

#include <array>

#include <fmt/format.h>

#include "core/error.h"
#include "core/log.h"

namespace korvello {

std::string_view PostRecordingFailureDiagnostic::name(Step step) {
  // Indexed by the enumerator's number, so the names must follow the order of Step: feedRead is 3
  // and reads the fourth entry.
  static constexpr std::array<std::string_view, 31> names = {
      "feedStart", "feedAppend", "feedSeal", "feedRead", "feedCleanup", "audioFinalization", "mixAudio", "enqueue",
      "waitForReadyAudio", "prepareStableAudio", "loadCheckpoint", "exportCheckpointState",
      "preparePreliminaryPublication", "saveCheckpoint", "publishPreliminaryTranscript", "synchronizeDocument",
      "restoreCheckpoint", "normalizeAudio", "createEngine", "recognize", "recognizeTail", "readRetrySuffix",
      "finishRecognition", "mapResult", "publish", "requiredModels", "saveStatus", "saveRecordingDuration",
      "saveRecordingMetadata", "recoverJob", "process"};
  return names[static_cast<std::size_t>(step)];
}

std::string PostRecordingFailureDiagnostic::causeCode(const std::exception_ptr& error) {
  // Rethrowing a null pointer is not allowed, so it is answered first.
  if (!error) return "unknown";
  try {
    std::rethrow_exception(error);
  } catch (const PostRecordingFailureCauseCoding& coded) {
    // This handler comes first, so an error that is also an Error still gives its own code.
    return coded.causeCode();
  } catch (const Error& e) {
    if (e.domain() == "AudioRecordingFailure") return "recording.failed";
    // The message is left out, as it can contain stored text.
    return fmt::format("{}({})", e.domain(), e.code());
  } catch (...) {
    return "unknown";
  }
}

void PostRecordingFailureDiagnostic::log(Step step, std::string_view cause) {
  static const Logger logger("com.korvello.PostRecording", "PostRecordingFailureDiagnostic");
  logger.error("Post-recording operation failed: step={} cause={}", name(step), cause);
}

}  // namespace korvello
