// The body of the import task: prepare the chosen tracks, create the record's
// directory and row, publish its files, write its durable intent and queue it.
// Every failure before the queueing takes back what this run created, so a
// failed import leaves no record, directory or file behind.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <optional>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/file_error.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/file_url.h"
#include "core/log.h"
#include "domain/paths/app_paths.h"
#include "platform/store/model_context.h"
#include "records/files/new_record_values.h"
#include "records/files/record_file_set.h"
#include "records/edit/record_folder_lease.h"
#include "records/files/record_markdown_metadata.h"
#include "records/record.h"
#include "services/recording_import/recording_import_controller.h"
#include "transcription/core/post_recording_job_snapshot.h"
#include "transcription/queue/post_recording_intake.h"

namespace korvello {

namespace {

// mkdir is the atomic claim of a name: a second import with the same title
// and date ends in "-2", a third in "-3".
RecordFileSet createImportedRecordDirectory(const std::string& recordsDirectory, const std::string& title, Date date,
                                            const TimeZone& timeZone) {
  AppPaths::createDirectory(recordsDirectory);
  const std::string dateText = RecordFileSet::datePrefix(date, timeZone);
  const FileURL records = FileURL::directory(recordsDirectory);
  std::string directory;
  for (long counter = 1;; ++counter) {
    const std::string suffix = counter == 1 ? std::string() : "-" + std::to_string(counter);
    directory =
        records.appending(RecordFileSet::recordDirectoryName(dateText, title, suffix, recordsDirectory), true)
            .fileSystemPath();
    if (::mkdir(directory.c_str(), 0700) == 0) break;
    if (errno != EEXIST) throwFileError("mkdir", directory, errno != 0 ? errno : EIO);
  }
  try {
    return RecordFileSet(directory);
  } catch (...) {
    ::rmdir(directory.c_str());
    throw;
  }
}

Record::InitialValues importedRecordValues(const Uuid& id, const std::string& title, Date date, double duration,
                                           const RecordLanguage& language, const RecordingImportSettings& settings,
                                           const RecordFileSet& files) {
  return newRecordValues(
      NewRecordValues{
          .id = id,
          .title = title,
          .date = date,
          .duration = duration,
          .language = language,
          .transcriptFormat = settings.transcriptFormat,
          .engine = settings.fullAudioTranscriptionEngineID,
          .whisperCppModel = settings.fullAudioWhisperCppModel,
          .lomarindModel = settings.fullAudioLomarindModel,
          .audioOrigin = RecordAudioOrigin::importedFile,
          .audioRecordingEngine = std::nullopt,
          .cloudAPIBaseURL = settings.cloudAPIBaseURL,
          .postRecordingStatus = PostRecordingStatus::notRequired,
      },
      files);
}

}  // namespace

Task<RecordingImportResult> RecordingImportController::performImport(std::shared_ptr<RecordingImportController> self,
                                                                     RecordingImportReservation reservation,
                                                                     MediaFileInspection inspection,
                                                                     std::unordered_set<MediaAudioTrackID> trackIDs,
                                                                     RecordLanguage language) {
  co_await hopTo(MainActor::executor());
  const Dependencies& d = self->d_;
  const FileURL destination = co_await d.fileCommitter->prepareDestination(d.recordsDirectory, reservation.attemptID);
  co_await hopTo(MainActor::executor());

  std::optional<FileURL> createdDirectory;
  std::optional<RecordingImportPublishedFiles> publishedFiles;
  // The new record's key while its first files land. The record was never
  // marked as changing, so the key goes back without a publication.
  std::optional<RecordArtifactTransactionCoordinator::Lease> heldKey;
  std::exception_ptr failure;
  try {
    // Before any audio: an import that never ends (the application is
    // killed) is told to the user at the next launch.
    co_await d.fileCommitter->markImportStarted(d.recordsDirectory, reservation.attemptID,
                                                inspection.sourceURL.fileSystemPath());
    co_await hopTo(MainActor::executor());
    const PreparedMediaAudio prepared =
        co_await d.mediaImporter->prepareAudio(inspection, trackIDs, destination);
    co_await hopTo(MainActor::executor());
    if (standardizedPath(prepared.outputURL.fileSystemPath()) != standardizedPath(destination.fileSystemPath())) {
      throw RecordingImportControllerError(RecordingImportControllerError::Case::unexpectedPreparedAudioLocation);
    }
    checkCancellation();
    self->requireCurrent(reservation, Phase::preparing);

    const RecordingImportSettings settings = d.settings->current();
    const Uuid recordID = d.idProvider();
    const Date date = prepared.recordingDate ? *prepared.recordingDate : d.clock();
    const std::string title = d.materialStrings.text(StringKey::newRecordTitle);
    const TimeZone timeZone = TimeZone::current();

    // Nobody knows the new record's id yet, so its key is free: taken
    // before its folder exists, it is shown when the first files land.
    if (d.recordTransactions) {
      heldKey = co_await d.recordTransactions->acquire(RecordArtifactTransactionCoordinator::Key::record(recordID));
      co_await hopTo(MainActor::executor());
    }
    d.testHooks->beforeCommitStep(CommitStep::recordDirectory);
    const RecordFileSet files = createImportedRecordDirectory(d.recordsDirectory.fileSystemPath(), title, date,
                                                              timeZone);
    createdDirectory = files.directoryURL;

    auto record = std::make_shared<Record>(
        importedRecordValues(recordID, title, date, prepared.duration, language, settings, files));
    d.testHooks->beforeCommitStep(CommitStep::recordMetadata);
    // Building the metadata checks the record's audio source.
    const std::string document = RecordMarkdownMetadata(*record, false).frontMatter(title, "", "", "");

    self->setPhase(Phase::committing);
    std::optional<RecordFolderLease> lease;
    if (heldKey) lease.emplace(*record, *heldKey, d.recordTransactions);
    publishedFiles = co_await d.fileCommitter->publish(destination.fileSystemPath(), files, document, lease);
    co_await hopTo(MainActor::executor());
    // Given back before the record enters the store: the queue's intake
    // takes the same key for its own edit.
    if (heldKey) {
      const RecordArtifactTransactionCoordinator::Lease given = *heldKey;
      heldKey.reset();
      co_await d.recordTransactions->releaseRecordTransaction(given);
      co_await hopTo(MainActor::executor());
    }

    checkCancellation();
    self->requireCurrent(reservation, Phase::committing);
    // Once the application has begun to quit, a finished publication is
    // taken back instead of being committed.
    if (!d.terminationCleanupRegistration->allowsStart()) throw CancellationError();

    d.testHooks->beforeCommitStep(CommitStep::jobSnapshot);
    const PostRecordingJobSnapshot snapshot = PostRecordingJobSnapshot::fromRecord(*record, d.recordsDirectory);
    d.postRecordingQueue->noteRecordObserved(recordID);

    d.modelContext->insert(record);
    // The store writes the intent's two fields onto a saved row only: the
    // row is saved first, and taken out again if the intent fails.
    bool saved = true;
    try {
      d.modelContext->save();
    } catch (...) {
      saved = false;
    }
    // The record is in the library: a crash from here on is no import cut
    // short. A failure below is reported as it happens.
    if (saved) RecordingImportFileCommitter::forgetInterruptedImport(d.recordsDirectory, reservation.attemptID);
    std::optional<std::expected<PostRecordingAdmission, PostRecordingIntakeFailure>> admitted;
    if (saved) {
      // Named first: g++ 12 destroys a braced temporary of a co_await twice.
      PostRecordingIntakeRequest request{.record = record, .snapshot = snapshot};
      admitted = co_await d.intake->admit(std::move(request));
    }
    if (!saved || (!*admitted && admitted->error().step == PostRecordingIntakeFailure::Step::intent)) {
      d.modelContext->deleteModel(record);
      try {
        d.modelContext->save();
      } catch (...) {
      }
      d.postRecordingQueue->clearFailureState(recordID);
      throw RecordingImportControllerError(RecordingImportControllerError::Case::persistenceFailed);
    }
    if (!*admitted) {
      logger().error("Committed imported record awaits durable queue recovery: {}", recordID.uuidString());
    }
    co_return RecordingImportResult{recordID, prepared.unreadableDuration};
  } catch (...) {
    failure = std::current_exception();
  }

  // Cleanup: a failure here is never reported; the first error is.
  if (publishedFiles) {
    co_await d.fileCommitter->rollBack(*publishedFiles);
  } else if (createdDirectory) {
    RecordFileSet::removeDirectoryIfEmpty(createdDirectory->fileSystemPath());
  }
  if (heldKey) {
    co_await d.recordTransactions->releaseRecordTransaction(*heldKey);
  }
  co_await d.fileCommitter->removePreparedAudio(destination.fileSystemPath());
  co_await hopTo(MainActor::executor());
  RecordingImportFileCommitter::forgetInterruptedImport(d.recordsDirectory, reservation.attemptID);
  std::rethrow_exception(failure);
}

}  // namespace korvello
