// Publication of a stopped recording's finished audio as the record's audio
// file, and the removal of a segmented recording's segment directory once
// that audio is published.
#include <exception>
#include <utility>

#include "audio/runtime/recording_session_error.h"
#include "audio/segmented_capture/segmented_capture_audio_engine_error.h"
#include "audio/segmented_capture/segmented_capture_audio_preparation_service.h"
#include "core/concurrency/main_actor.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "records/record.h"
#include "recording/session/internal/active_recording_runtime.h"
#include "recording/session/internal/audio_preparation_failure_message.h"
#include "recording/session/internal/recording_session_controller.h"

namespace korvello {
namespace {

void markReady(Record& record) {
  record.setAudioPreparationStatusRawValue("ready");
  record.setAudioPreparationErrorMessage(std::nullopt);
}

void markHandoffPublished(Record& record) {
  record.setAudioPreparationHandoffStateRawValue("published");
  record.setAudioPreparationErrorMessage(std::nullopt);
}

void markCleanupComplete(Record& record) {
  record.setAudioPreparationHandoffStateRawValue("cleanupComplete");
  record.setAudioPreparationStatusRawValue("ready");
  record.setAudioPreparationErrorMessage(std::nullopt);
}

}  // namespace

Task<AudioRecordingResult> RecordingSessionController::publishFinishedAudio(
    AudioRecordingResult finished, std::shared_ptr<ActiveRecordingRuntime> session) {
  co_await hopTo(MainActor::executor());
  std::shared_ptr<RecordingSessionController> self = shared_from_this();
  std::shared_ptr<Record> record = session->record;

  if (dependencies_.recordDirectoryCoordinator) {
    // Nothing is held when beginning fails, so its error goes straight up.
    co_await dependencies_.beginRecordTransaction(record);
    co_await hopTo(MainActor::executor());
    std::optional<AudioRecordingResult> published;
    std::exception_ptr failure;
    try {
      published = co_await publishInRecordTransaction(finished, session);
    } catch (...) {
      failure = std::current_exception();
    }
    co_await hopTo(MainActor::executor());
    co_await dependencies_.finishRecordTransaction(record->id());
    co_await hopTo(MainActor::executor());
    if (failure) std::rethrow_exception(failure);
    co_return *published;
  }

  // No record transactions: the runtime wrote straight to the record's audio
  // file, so only the record's state changes.
  std::optional<std::string> segmentDirectory = session->engine->segmentDirectoryURL();
  if (!segmentDirectory) {
    markReady(*record);
    if (recordSaver_) recordSaver_(*record);
    co_return finished;
  }
  markHandoffPublished(*record);
  if (recordSaver_) recordSaver_(*record);
  co_await removeSegmentDirectory(*segmentDirectory, record->id(), false);
  co_await hopTo(MainActor::executor());
  markCleanupComplete(*record);
  if (recordSaver_) recordSaver_(*record);
  co_return finished;
}

Task<AudioRecordingResult> RecordingSessionController::publishInRecordTransaction(
    AudioRecordingResult finished, std::shared_ptr<ActiveRecordingRuntime> session) {
  std::shared_ptr<Record> record = session->record;
  const std::optional<std::string> audioFilePath = fileSystemPathOf(record->audioFilePath());
  if (!audioFilePath || audioFilePath->empty()) {
    throw RecordingSessionError(RecordingSessionError::Case::missingRequiredAudioFilePath);
  }
  const std::string destination = standardizedPath(*audioFilePath);
  const std::string source = standardizedPath(finished.audioURL.fileSystemPath());

  if (source != destination) {
    // The bytes reach the disk before the name does, and the rename never
    // replaces: an audio file already at the destination belongs to somebody
    // and stays, and the recording stays where the runtime wrote it.
    // A segmented recording still has its segments to prepare the audio
    // from again, so an undurable name is withdrawn (only while it is still
    // our file). A direct-capture recording has nothing else: its file
    // stays, and the audio preparation finds it decodable later.
    RecordFilePublication publication;
    if (session->engineID != AudioRecordingEngineID::segmentedCapture) {
      publication.unsyncedDirectory = RecordFilePublication::UnsyncedDirectory::keep;
    }
    const PublishedRecordFile published = dependencies_.publishAudio(*record, source, destination, publication);
    if (published.unsyncedDirectory) std::rethrow_exception(published.unsyncedDirectory);
  }

  co_await dependencies_.testHooks->afterFinishedAudioPublish();
  co_await hopTo(MainActor::executor());

  if (!session->engine->segmentDirectoryURL()) {
    markReady(*record);
    if (recordSaver_) recordSaver_(*record);
    co_return AudioRecordingResult{FileURL::file(destination)};
  }

  const std::optional<std::string> artifactPath = fileSystemPathOf(record->audioPreparationArtifactPath());
  if (!artifactPath || artifactPath->empty()) {
    throw segmentedCaptureArtifactsUnavailable();
  }
  // "published" is saved before the segments go: a crash in between leaves a
  // record whose audio preparation knows the file is already in place.
  markHandoffPublished(*record);
  if (recordSaver_) recordSaver_(*record);
  co_await removeSegmentDirectory(*artifactPath, record->id(), false);
  co_await hopTo(MainActor::executor());
  markCleanupComplete(*record);
  if (recordSaver_) recordSaver_(*record);
  co_return AudioRecordingResult{FileURL::file(destination)};
}

Task<void> RecordingSessionController::removeSegmentDirectory(std::string directory, Uuid recordID,
                                                              bool toleratesMissingDirectory) {
  std::exception_ptr removalError;
  try {
    std::shared_ptr<SegmentedCaptureAudioPreparationService> service =
        dependencies_.segmentedCaptureAudioPreparationService;
    if (!service) throw segmentedCaptureArtifactsUnavailable();
    std::shared_ptr<SegmentedCaptureSegmentStore> store = service->makeSegmentStore(FileURL::directory(directory));
    co_await store->removeSegmentDirectory(directory, recordID, toleratesMissingDirectory);
  } catch (...) {
    removalError = std::current_exception();
  }
  co_await hopTo(MainActor::executor());
  if (removalError) {
    throw SegmentedCaptureAudioEngineError(AudioRecordingEngineID::segmentedCapture,
                                           SegmentedCaptureAudioEngineStage::cleanup, std::nullopt,
                                           segmentedCaptureSegmentErrorDescription(removalError));
  }
}

}  // namespace korvello
