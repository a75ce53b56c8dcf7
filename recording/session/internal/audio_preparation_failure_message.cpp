#include "recording/session/internal/audio_preparation_failure_message.h"

#include <system_error>

#include "audio/segmented_capture/segmented_capture_audio_engine_error.h"
#include "core/out_of_space.h"
#include "domain/languages/audio_recording_engine_id.h"
#include "domain/settings/app_strings.h"
#include "records/record_audio_source_snapshot.h"
#include "recording/session/record_failure_sentence.h"

namespace korvello {

RecordAudioPreparationCoordinatorError::RecordAudioPreparationCoordinatorError()
    : Error("RecordAudioPreparationCoordinatorError", 0, "Imported recording audio is not ready") {}

std::string audioPreparationFailureMessage(const std::exception_ptr& error) {
  static const std::string invalidEngine = "Invalid persisted audio recording engine";
  auto platformForm = [](const std::string& domain, int code) {
    return "Segmented capture audio preparation failed (" + domain + " code " + std::to_string(code) + ")";
  };
  // The recorded audio (or its segments) stays where it is: a retry once
  // the disk has room saves it.
  if (isOutOfSpace(error)) return AppStrings(AppLanguage::en).diskFull(DiskFullOutcome::recordingKept);
  // A failure of the record's files or of the store is told by its cause;
  // only what has no cause a user can act on keeps its domain and code.
  const RecordFailureCause cause = recordFailureCause(error);
  if (cause.kind != RecordFailureCause::Kind::unexpected && cause.kind != RecordFailureCause::Kind::audioNotAssembled) {
    return AppStrings(AppLanguage::en).recordFailureCause(cause);
  }
  try {
    std::rethrow_exception(error);
  } catch (const SegmentedCaptureAudioEngineError& engineError) {
    return engineError.description();
  } catch (const AudioRecordingEngineIDDecodingError&) {
    return invalidEngine;
  } catch (const RecordAudioSourceSnapshotError& snapshotError) {
    if (snapshotError.errorCase() == RecordAudioSourceSnapshotError::Case::invalidAudioRecordingEngine) {
      return invalidEngine;
    }
    return platformForm(snapshotError.domain(), snapshotError.code());
  } catch (const Error& other) {
    return platformForm(other.domain(), other.code());
  } catch (const std::system_error& systemError) {
    return platformForm(systemError.code().category().name(), systemError.code().value());
  } catch (...) {
    return platformForm("Error", 0);
  }
}

RecordingSessionError segmentedCaptureArtifactsUnavailable() {
  return RecordingSessionError(RecordingSessionError::Case::audioFinalizationFailed,
                               "Segmented capture preparation artifacts are unavailable");
}

RecordingSessionStopResult audioPreparationFailedResult(std::string message) {
  return {RecordingSessionStopResult::AudioFinalizationFailed{std::move(message)}, std::nullopt, std::nullopt};
}

}  // namespace korvello
