// The audio preparation of a stopped recording: staging the published audio,
// the ready and failed marks, and the retry of a direct-capture record.
#include <sys/stat.h>

#include <exception>
#include <utility>

#include "audio/segmented_capture/segmented_capture_audio_preparation_service.h"
#include "core/concurrency/main_actor.h"
#include "core/file_path.h"
#include "core/log.h"
#include "core/optional_text.h"
#include "domain/paths/recording_audio_recovery.h"
#include "recording/session/audio_preparation_log.h"
#include "records/record.h"
#include "recording/session/audio_preparation_failure_message.h"
#include "recording/session/recording_session_controller.h"

namespace korvello {

namespace {


}  // namespace

StablePublishedAudioInput RecordingSessionController::stagePublishedAudio(const std::string& publishedPath,
                                                                          const Uuid& recordID) const {
  // The namespace prefix is required: inside this method the bare name finds the member itself,
  // which takes two arguments. A new random id goes with each call, so two stagings of one record
  // don't share an id.
  return korvello::stagePublishedAudio(publishedPath, recordID, dependencies_.recordingStagingRoot, Uuid::random());
}

// Completes a hand-off only from the cleanupComplete state; in another state, or with none, the
// record is neither changed nor saved. An error of the saver goes to the caller with the fields
// already set to ready in memory.
void RecordingSessionController::markAudioReady(Record& record) {
  if (record.audioPreparationHandoffState() != AudioPreparationHandoffState::cleanupComplete) return;
  record.setAudioPreparationHandoffStateRawValue(std::nullopt);
  record.setAudioPreparationArtifactPath(std::nullopt);
  record.setAudioPreparationErrorMessage(std::nullopt);
  record.setAudioPreparationStatusRawValue("ready");
  if (recordSaver_) recordSaver_(record);
}

RecordingSessionStopResult RecordingSessionController::failAudioPreparation(Record& record,
                                                                            const std::string& message) {
  record.setAudioPreparationStatusRawValue("failed");
  record.setAudioPreparationErrorMessage(message);
  // If the save fails, its own text replaces the caller's message both on the record and in the
  // result, so the two still agree. That second text is not saved; it stays in memory.
  try {
    if (recordSaver_) recordSaver_(record);
  } catch (...) {
    std::string saveText = audioPreparationFailureMessage(std::current_exception());
    record.setAudioPreparationErrorMessage(saveText);
    return audioPreparationFailedResult(saveText);
  }
  return audioPreparationFailedResult(message);
}

// Tries to confirm the published audio first and falls through to a failed mark when there is no
// path, no preparation service, no regular file or no successful validation. Each way out of the
// fall-through yields a failed result.
Task<RecordingSessionStopResult> RecordingSessionController::retryDirectCaptureAudioPreparation(
    std::shared_ptr<Record> record) {
  co_await hopTo(MainActor::executor());
  const Uuid recordID = record->id();
  const std::optional<std::string> audioPath = record->audioFilePath();

  // A crash after the recording's file was published but before "ready"
  // was saved leaves a good file behind: confirm it instead of failing.
  if (isPresent(audioPath) && dependencies_.segmentedCaptureAudioPreparationService) {
    struct stat published {};
    const std::string path = standardizedPath(*audioPath);
    // lstat does not follow a symbolic link, so a link at the audio path is not a regular file
    // here and is not confirmed.
    if (::lstat(path.c_str(), &published) == 0 && S_ISREG(published.st_mode)) {
      std::exception_ptr failure;
      try {
        StablePublishedAudioInput staged = stagePublishedAudio(path, recordID);
        try {
          co_await dependencies_.segmentedCaptureAudioPreparationService->validatePublishedAudio(staged.url);
        } catch (...) {
          // The error is only stored, because a coroutine cannot co_await inside a handler and the
          // staged copy must be removed on success and failure alike.
          failure = std::current_exception();
        }
        co_await hopTo(MainActor::executor());
        staged.removeStagedCopy();
      } catch (...) {
        failure = std::current_exception();
      }
      if (!failure) {
        record->setAudioPreparationErrorMessage(std::nullopt);
        record->setAudioPreparationStatusRawValue("ready");
        try {
          if (recordSaver_) recordSaver_(*record);
        } catch (...) {
          // Status and error were already changed for success; this sets them back to failed and
          // tries one more save.
          co_return failAudioPreparation(*record, audioPreparationFailureMessage(std::current_exception()));
        }
        audioPreparationLog().notice("The published audio of {} decodes; its preparation is ready again", recordID.uuidString());
        co_return RecordingSessionStopResult{RecordingSessionStopResult::Completed{}, AudioRecordingResult{path},
                                             std::nullopt};
      }
      audioPreparationLog().error("The published audio of {} does not decode: {}", recordID.uuidString(),
                     audioPreparationFailureMessage(failure));
    }
  }

  std::string message = record->audioPreparationErrorMessage().value_or("Audio recording finalization was interrupted");
  std::optional<std::string> location;
  if (audioPath) location = standardizedPath(*audioPath);
  if (std::optional<std::string> files =
          RecordingAudioRecovery::describeOwnedFiles(recordID, dependencies_.recordingStagingRoot, location)) {
    // The message may come from an earlier failed retry and already hold this listing. Without the
    // search it would grow by one copy with each retry.
    if (message.find(*files) == std::string::npos) message += "\n" + *files;
  }
  co_return failAudioPreparation(*record, message);
}

}  // namespace korvello
