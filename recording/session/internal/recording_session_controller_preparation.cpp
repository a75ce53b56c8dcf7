// The audio preparation of a stopped recording: staging the published audio,
// the ready and failed marks, and the retry of a direct-capture record.
#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <utility>
#include <vector>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/run_blocking.h"
#include "core/durable_write.h"
#include "core/file_path.h"
#include "core/log.h"
#include "core/optional_text.h"
#include "domain/paths/recording_audio_recovery.h"
#include "recording/session/internal/audio_preparation_log.h"
#include "records/record.h"
#include "records/record_audio_source_snapshot.h"
#include "recording/session/internal/audio_preparation_failure_message.h"
#include "recording/session/internal/recording_session_controller.h"
#include "recording/session/internal/recovered_recording_audio.h"

namespace korvello {
namespace {

// What the user reads when the publication of a recovered recording failed.
std::string recoveredAudioPublicationFailure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ExclusiveFilePublicationError& publication) {
    if (publication.errorCase() == ExclusiveFilePublicationError::Case::destinationAlreadyExists) {
      return std::string(recovered_audio_text::nameTaken);
    }
  } catch (...) {
  }
  return std::string(recovered_audio_text::notSaved);
}

}  // namespace

StablePublishedAudioInput RecordingSessionController::stagePublishedAudio(const FileURL& publishedPath,
                                                                          const Uuid& recordID) const {
  return korvello::stagePublishedAudio(publishedPath, recordID, dependencies_.recordingStagingRoot,
                                       Uuid::random());
}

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
  try {
    if (recordSaver_) recordSaver_(record);
  } catch (...) {
    std::string saveText = audioPreparationFailureMessage(std::current_exception());
    record.setAudioPreparationErrorMessage(saveText);
    return audioPreparationFailedResult(saveText);
  }
  return audioPreparationFailedResult(message);
}

Task<RecordingSessionStopResult> RecordingSessionController::retryDirectCaptureAudioPreparation(
    std::shared_ptr<Record> record) {
  co_await hopTo(MainActor::executor());
  std::shared_ptr<RecordingSessionController> self = shared_from_this();
  const Uuid recordID = record->id();
  const std::optional<std::string> audioPath = fileSystemPathOf(record->audioFilePath());
  const std::optional<std::string> publishedPath =
      isPresent(audioPath) ? std::optional(standardizedPath(*audioPath)) : std::nullopt;
  struct stat published {};
  const bool hasPublishedFile =
      publishedPath && ::lstat(publishedPath->c_str(), &published) == 0 && S_ISREG(published.st_mode);

  // A crash after the recording's file was published but before "ready"
  // was saved leaves a good file behind: confirm it instead of failing.
  if (hasPublishedFile) {
    std::optional<double> duration = co_await runBlocking([&] { return decodableAACDuration(*publishedPath); });
    co_await hopTo(MainActor::executor());
    if (duration) {
      std::optional<std::string> failure = saveRecoveredAudioReady(*record, *duration);
      if (failure) co_return failAudioPreparation(*record, *failure);
      setRecoverableAudio(recordID, false);
      audioPreparationLog().notice("The published audio of {} decodes; its preparation is ready again",
                                   recordID.uuidString());
      co_return RecordingSessionStopResult{RecordingSessionStopResult::Completed{},
                                           AudioRecordingResult{FileURL::file(*publishedPath)},
                                           std::nullopt};
    }
    audioPreparationLog().error("The published audio of {} does not decode", recordID.uuidString());
  }

  // The files the recording left, for the log: the message names none of
  // them, since they lie in a hidden folder of the application.
  if (std::optional<std::string> files =
          RecordingAudioRecovery::describeOwnedFiles(
              recordID, dependencies_.recordingStagingRoot,
              // As stored, so the log names it exactly.
              publishedPath ? std::optional<FileURL>(FileURL::asStored(*publishedPath, false)) : std::nullopt)) {
    audioPreparationLog().notice("The recording of {} left:\n{}", recordID.uuidString(), *files);
  }

  const std::vector<std::string> recovered = recoveredAudioFiles(recordID, dependencies_.recordingStagingRoot, *dependencies_.fileSystem);
  if (recovered.empty()) {
    setRecoverableAudio(recordID, false);
    co_return failAudioPreparation(*record, hasPublishedFile ? std::string(recovered_audio_text::unreadablePublished)
                                                             : std::string(recovered_audio_text::nothingRecorded));
  }
  if (hasPublishedFile) {
    // The record's own file stays, even unreadable: it is never replaced.
    setRecoverableAudio(recordID, true);
    co_return failAudioPreparation(*record, std::string(recovered_audio_text::nameTaken));
  }

  // The interrupted recording's audio: the largest of its files that decodes.
  const RecoveredPublication publication = co_await publishLargestRecoveredAudio(record, recovered);
  co_await hopTo(MainActor::executor());
  if (!publication.source) {
    setRecoverableAudio(recordID, true);
    co_return failAudioPreparation(*record, std::string(recovered_audio_text::unreadableRecovered));
  }
  if (publication.publicationFailure) {
    setRecoverableAudio(recordID, true);
    co_return failAudioPreparation(*record, recoveredAudioPublicationFailure(publication.publicationFailure));
  }
  if (std::optional<std::string> failure = saveRecoveredAudioReady(*record, *publication.duration)) {
    co_return failAudioPreparation(*record, *failure);
  }
  setRecoverableAudio(recordID, false);
  audioPreparationLog().notice("Published the interrupted recording of {} ({:.1f} s) as its audio {}",
                               recordID.uuidString(), *publication.duration, *publication.destination);
  co_return RecordingSessionStopResult{RecordingSessionStopResult::Completed{},
                                       AudioRecordingResult{FileURL::file(*publication.destination)},
                                       std::nullopt};
}

Task<RecordingSessionController::RecoveredPublication> RecordingSessionController::publishLargestRecoveredAudio(
    std::shared_ptr<Record> record, std::vector<std::string> recovered) {
  co_await hopTo(MainActor::executor());
  std::shared_ptr<RecordingSessionController> self = shared_from_this();
  const Uuid recordID = record->id();
  RecoveredPublication publication;
  for (const std::string& candidate : recovered) {
    publication.duration = co_await runBlocking([&] { return decodableAACDuration(candidate); });
    co_await hopTo(MainActor::executor());
    if (publication.duration) {
      publication.source = candidate;
      break;
    }
    audioPreparationLog().error("The recovered audio {} of {} does not decode", candidate, recordID.uuidString());
  }
  if (!publication.source) co_return publication;
  try {
    publication.destination = co_await publishRecoveredAudio(record, *publication.source);
  } catch (...) {
    publication.publicationFailure = std::current_exception();
  }
  co_await hopTo(MainActor::executor());
  if (publication.publicationFailure) {
    audioPreparationLog().error("The recovered audio of {} was not published: {}", recordID.uuidString(),
                                localizedDescription(publication.publicationFailure));
  }
  co_return publication;
}

std::optional<std::string> RecordingSessionController::saveRecoveredAudioReady(Record& record, double duration,
                                                                            bool replacesDuration) {
  record.setAudioPreparationErrorMessage(std::nullopt);
  record.setAudioPreparationStatusRawValue("ready");
  // A recording cut off before its duration was saved gets the length of
  // the audio it left; a duration saved at the quit stays.
  if (record.duration() <= 0 || replacesDuration) record.setDuration(duration);
  try {
    if (recordSaver_) recordSaver_(record);
  } catch (...) {
    return audioPreparationFailureMessage(std::current_exception());
  }
  return std::nullopt;
}

Task<std::string> RecordingSessionController::publishRecoveredAudio(std::shared_ptr<Record> record,
                                                                    std::string source) {
  co_await hopTo(MainActor::executor());
  std::shared_ptr<RecordingSessionController> self = shared_from_this();
  std::optional<std::string> destination;
  co_await inRecordTransaction(record, [&]() -> Task<void> {
    // Read inside the transaction: a rename of the record moves its path.
    const std::optional<std::string> audioPath = fileSystemPathOf(record->audioFilePath());
    if (!isPresent(audioPath)) throw RecordingSessionError(RecordingSessionError::Case::missingRequiredAudioFilePath);
    const std::string target = standardizedPath(*audioPath);
    // The bytes reach the disk before the name does, and the rename never
    // replaces a file that is already there. A file in place stays even
    // when its directory was not synchronized: withdrawing it would unlink
    // the recording's only copy. Should the new name not survive a power
    // loss, the file is found under its old name in the recovery folder.
    const PublishedRecordFile published = dependencies_.publishAudio(
        *record, source, target, {RecordFilePublication::UnsyncedDirectory::keep, {}});
    if (published.unsyncedDirectory) {
      audioPreparationLog().error("The directory of {} was not synchronized: {}", target,
                                  localizedDescription(published.unsyncedDirectory));
    }
    destination = target;
    co_return;
  });
  co_return *destination;
}

bool RecordingSessionController::hasRecoveredAudio(const Record& record) const {
  try {
    const RecordAudioSourceSnapshot source = record.audioSourceSnapshot();
    if (source.origin() != RecordAudioOrigin::captured ||
        source.audioRecordingEngineID() != AudioRecordingEngineID::directCaptureStreamingAAC) {
      return false;
    }
  } catch (const std::exception&) {
    return false;
  }
  const std::optional<std::string> audioPath = fileSystemPathOf(record.audioFilePath());
  if (isPresent(audioPath)) {
    struct stat status {};
    if (::lstat(standardizedPath(*audioPath).c_str(), &status) == 0 || errno != ENOENT) return false;
  }
  return !recoveredAudioFiles(record.id(), dependencies_.recordingStagingRoot, *dependencies_.fileSystem).empty();
}

}  // namespace korvello
