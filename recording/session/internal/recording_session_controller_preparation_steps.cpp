// The single steps of a segmented-capture audio preparation: opening what the
// record's saved fields say is left (the published file or the segments),
// validating and publishing the audio, removing the segment directory and
// the saved hand-off marks. Each step stands alone, so that a preparation
// cut off between two steps resumes from the last saved state.
#include <sys/stat.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/runtime/recording_session_error.h"
#include "audio/segmented_capture/segmented_capture_audio_engine_error.h"
#include "audio/segmented_capture/segmented_capture_audio_preparation_service.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/run_blocking.h"
#include "core/durable_write.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/file_url.h"
#include "core/log.h"
#include "core/optional_text.h"
#include "domain/paths/app_paths.h"
#include "domain/paths/recording_audio_recovery.h"
#include "recording/session/internal/audio_preparation_log.h"
#include "records/record.h"
#include "recording/session/internal/audio_preparation_failure_message.h"
#include "recording/session/internal/recording_session_controller.h"
#include "recording/session/internal/recovered_recording_audio.h"

namespace korvello {
namespace {

RecordingSessionError artifactsUnavailable() { return segmentedCaptureArtifactsUnavailable(); }

RecordingSessionError missingAudioPath() {
  return RecordingSessionError(RecordingSessionError::Case::missingRequiredAudioFilePath);
}

// The random part gives each preparation its own staged file, so a file left behind by an
// interrupted attempt cannot collide with the next one. The record's ID in front shows whose audio
// it is.
std::string stagedDestinationName(const Uuid& recordID) {
  return recordID.lowercaseString() + "-preparation-" + Uuid::random().lowercaseString() + ".m4a";
}

// A live segment file of the record in the recovery folder:
// "<record>-<attempt>-segment-<ordinal>.mp4".
struct RecoveredLiveSegment {
  std::string path;
  Uuid attemptID;
  std::int64_t ordinal = 0;
};

// Accepts a name only if it is spelled exactly as in the pattern above and returns nullopt for
// everything else, so files of other records in the shared folder are passed over. The directory
// is used only to build the full path; the file itself is not touched.
std::optional<RecoveredLiveSegment> parseLiveSegmentName(const std::string& directory, const std::string& name,
                                                         const Uuid& recordID) {
  const std::string prefix = recordID.lowercaseString() + "-";
  constexpr std::string_view infix = "-segment-";
  constexpr std::string_view suffix = ".mp4";
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
  // The subtraction cannot wrap around: the prefix ends in a hyphen and the suffix contains none,
  // so a name that passed both tests holds them without overlap.
  const std::string rest = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  // A UUID's text is 36 characters, the infix 9, and at least 4 digits must follow, so anything
  // shorter than 49 characters is refused before the fixed offsets below are used.
  if (rest.size() < 36 + infix.size() + 4 || rest.substr(36, infix.size()) != infix) return std::nullopt;
  const std::string attemptText = rest.substr(0, 36);
  std::optional<Uuid> attempt = Uuid::parse(attemptText);
  // Parsing may accept other spellings of the same UUID, so the text must equal its own lowercase
  // form. One attempt therefore has one file name.
  if (!attempt || attempt->lowercaseString() != attemptText) return std::nullopt;
  const std::string digits = rest.substr(36 + infix.size());
  // Zeros pad an ordinal to four digits and no further: "0007" gives 7, while "00007" is refused.
  // Without this, two names could stand for the same ordinal.
  if (digits.size() > 4 && digits.front() == '0') return std::nullopt;
  std::int64_t ordinal = 0;
  for (char c : digits) {
    // The bound is tested before each multiplication, so a long run of digits stops early instead
    // of overflowing. For "12345" the value is 1234 before the last digit and 12345 after it,
    // which the test behind the loop then refuses.
    if (c < '0' || c > '9' || ordinal > 9999) return std::nullopt;
    ordinal = ordinal * 10 + (c - '0');
  }
  if (ordinal > 9999) return std::nullopt;
  return RecoveredLiveSegment{FileURL::directory(directory).appending(name, false).fileSystemPath(), *attempt, ordinal};
}

}  // namespace

bool RecordingSessionController::takesRecordTransactions() const {
  return dependencies_.recordDirectoryCoordinator != nullptr;
}

// Runs the step between beginning and finishing a record transaction, or just runs it when the
// controller has no coordinator. The step is held by value in this coroutine's frame, which keeps
// a lambda's captures alive while the step is suspended. A caller that captures its locals by
// reference must await this task before those locals go.
Task<void> RecordingSessionController::inRecordTransaction(std::shared_ptr<Record> record,
                                                           std::function<Task<void>()> step) {
  co_await hopTo(MainActor::executor());
  if (!takesRecordTransactions()) {
    co_await step();
    co_await hopTo(MainActor::executor());
    co_return;
  }
  // An error here leaves before the try block, so a transaction that never began is not finished.
  co_await dependencies_.beginRecordTransaction(record);
  co_await hopTo(MainActor::executor());
  std::exception_ptr failure;
  try {
    co_await step();
  } catch (...) {
    // A handler cannot contain co_await, so the error is kept until the transaction is finished
    // and is rethrown after that. The steps below that collect a failure in an exception_ptr do it
    // for the same reason.
    failure = std::current_exception();
  }
  co_await hopTo(MainActor::executor());
  co_await dependencies_.finishRecordTransaction(record->id());
  co_await hopTo(MainActor::executor());
  if (failure) std::rethrow_exception(failure);
}

// ---- Opening the saved input ---------------------------------------------------------

Task<void> RecordingSessionController::adoptRecoveredLiveSegments(std::shared_ptr<Record> record,
                                                                  std::shared_ptr<SegmentedCaptureSegmentStore> store,
                                                                  std::string directory) {
  const Uuid recordID = record->id();
  DurableFileSystem& files = *dependencies_.fileSystem;
  const FileURL stagingRoot = FileURL::directory(standardizedPath(dependencies_.recordingStagingRoot.fileSystemPath()));
  const FileURL recoveryURL = stagingRoot.appending(RecordingAudioRecovery::directoryName, true);
  const std::string& recovery = recoveryURL.fileSystemPath();
  std::vector<RecoveredLiveSegment> found;
  try {
    // Without a staging root, or with a recovery folder that is not accepted as an owned
    // directory, there is nothing to adopt.
    if (!files.status(stagingRoot) || !AppPaths::prepareOwnedDirectory(files, recoveryURL, stagingRoot, false)) {
      co_return;
    }
    for (const std::string& name : files.directoryEntries(recoveryURL)) {
      if (std::optional<RecoveredLiveSegment> segment = parseLiveSegmentName(recovery, name, recordID)) {
        found.push_back(*segment);
      }
    }
  } catch (const std::exception& error) {
    // Nothing can be adopted from a recovery folder that cannot be read; the
    // segments already committed are still prepared.
    audioPreparationLog().error("The recovery folder of {} cannot be read: {}", recordID.uuidString(), error.what());
    co_return;
  }
  if (found.empty()) co_return;

  // The recovery folder is the live-output root of the store that adopts,
  // because a commit takes live segments only from there.
  SegmentedCaptureSegmentStore::Options options;
  options.stagingRoot = store->configuredStagingRootDirectory();
  options.liveOutputRoot = FileURL::directory(recovery);
  // A second store over the same root and staging directory as the given one; only the live-output
  // root differs. What it commits is therefore found by the caller's store afterwards.
  auto adopting = std::make_shared<SegmentedCaptureSegmentStore>(store->configuredRootDirectory(), options);
  std::vector<std::string> undecodable;
  // The segments come in the order of the directory listing, which need not be their recorded
  // order; the ordinal passed along gives each its place. The loop goes on after one that does not
  // decode, so the error below can name them all.
  for (const RecoveredLiveSegment& segment : found) {
    std::optional<SegmentedCaptureSegmentManifest> adopted =
        co_await adopting->adoptLiveSegment(FileURL::file(segment.path), recordID, segment.attemptID, segment.ordinal,
                                            directory);
    co_await hopTo(MainActor::executor());
    if (adopted) {
      audioPreparationLog().notice("Adopted the interrupted recording's segment {} of {} from the recovery folder", segment.ordinal,
                      recordID.uuidString());
    } else {
      audioPreparationLog().error("The recovered segment {} does not decode; it stays where it is", segment.path);
      undecodable.push_back(segment.path);
    }
  }
  if (!undecodable.empty()) {
    // Assembling without it would publish a recording with a hole and then
    // remove the segments; the record fails instead and names the file.
    std::string names;
    for (const std::string& path : undecodable) names += (names.empty() ? "" : "\n") + path;
    throw SegmentedCaptureAudioEngineError(AudioRecordingEngineID::segmentedCapture,
                                           SegmentedCaptureAudioEngineStage::manifest, std::nullopt,
                                           "Recovered segments do not decode:\n" + names);
  }
}

// Turns the saved fields into one of two inputs: the published file to validate, or the segments
// to assemble. Everything happens within one transaction, so the fields read, the sources opened
// and the state saved belong together. On success the caller takes over the staged copy or the
// opened sources; on failure both are given back here.
Task<PersistedAudioPreparationInput> RecordingSessionController::openPersistedAudioPreparationInput(
    std::shared_ptr<Record> record, AudioRecordingEngineID engine) {
  co_await hopTo(MainActor::executor());
  std::shared_ptr<RecordingSessionController> self = shared_from_this();
  const bool transactions = takesRecordTransactions();
  if (transactions) {
    co_await dependencies_.beginRecordTransaction(record);
    co_await hopTo(MainActor::executor());
  }

  std::optional<StablePublishedAudioInput> staged;
  std::optional<SegmentedCaptureAudioPreparationService::OpenedPreparation> opened;
  std::optional<PersistedAudioPreparationInput> input;
  std::exception_ptr failure;
  try {
    const std::optional<std::string> artifactPath = fileSystemPathOf(record->audioPreparationArtifactPath());
    const std::optional<std::string> audioPath = fileSystemPathOf(record->audioFilePath());
    if (!isPresent(artifactPath) || !isPresent(audioPath)) throw artifactsUnavailable();
    // This must be read before the status is overwritten two lines further down. A hand-off state
    // of any kind means the audio was already in place, so a record saved as "preparing" with
    // "published" is validated and not assembled again.
    const bool alreadyPublished =
        record->audioPreparationHandoffState().has_value() || record->audioPreparationStatusRawValue() == "ready";
    record->setAudioPreparationStatusRawValue("preparing");
    record->setAudioPreparationErrorMessage(std::nullopt);

    if (alreadyPublished) {
      const std::string audioURL = standardizedPath(*audioPath);
      if (transactions) {
        staged = stagePublishedAudio(FileURL::file(audioURL), record->id());
      } else {
        // Without transactions no copy is made: the input and its destination are both the
        // record's own file, which is validated where it lies.
        staged = StablePublishedAudioInput{audioURL, FileURL::file(audioURL), parentPath(audioURL), 0, 0};
      }
      input = PersistedAudioPreparationInput{
          PersistedAudioPreparationInput::Published{*staged, FileURL::directory(*artifactPath)}};
    } else {
      // Nothing counts as published on this path, so the raw mark is cleared too. If it stayed, a
      // later run could take the record for one whose audio is in place.
      record->setAudioPreparationHandoffStateRawValue(std::nullopt);
      std::string destination;
      bool removeDestination = false;
      // With transactions the assembly goes to a private file in the staging root and reaches the
      // record's path only through publishPreparedAudio. Without them it is written straight to
      // the record's path.
      if (transactions) {
        const std::string stagingRoot = standardizedPath(dependencies_.recordingStagingRoot.fileSystemPath());
        AppPaths::prepareOwnedDirectory(stagingRoot, parentPath(stagingRoot), true);
        destination =
            FileURL::directory(stagingRoot).appending(stagedDestinationName(record->id()), false).fileSystemPath();
        // Only a staged file may be deleted after the assembly. The flag stays false when the
        // destination is the record's own audio file.
        removeDestination = true;
      } else {
        destination = standardizedPath(*audioPath);
      }
      co_await dependencies_.testHooks->beforePersistedAudioPreparationSourceOpen();
      co_await hopTo(MainActor::executor());
      std::shared_ptr<SegmentedCaptureAudioPreparationService> service =
          dependencies_.segmentedCaptureAudioPreparationService;
      if (!service) throw artifactsUnavailable();
      std::shared_ptr<SegmentedCaptureSegmentStore> store = service->makeSegmentStore(FileURL::directory(*artifactPath));
      // The order matters: recovered segments are adopted first, then the manifest is set to
      // preparing, and only then are the sources opened, so that they include what was adopted.
      co_await adoptRecoveredLiveSegments(record, store, *artifactPath);
      co_await hopTo(MainActor::executor());
      SegmentedCaptureSegmentManifest preparing = co_await store->updateManifest(
          SegmentedCaptureManifestStatus::preparing, std::nullopt, record->id(), *artifactPath);
      static_cast<void>(preparing);
      co_await hopTo(MainActor::executor());
      SegmentedCaptureOpenPreparation sources = co_await store->openPreparation(*artifactPath, record->id(), engine);
      co_await hopTo(MainActor::executor());
      // From here on a failure has to release the sources, and the save below can still fail.
      // Before this point the optional is empty and there is nothing to release.
      opened = SegmentedCaptureAudioPreparationService::OpenedPreparation{store, sources};
      input = PersistedAudioPreparationInput{
          PersistedAudioPreparationInput::Segments{*opened, FileURL::file(destination),
                                                   FileURL::directory(*artifactPath), removeDestination}};
    }
    // The record is saved once, after the input is complete. If opening fails, this function does
    // not save the "preparing" it has set in memory; the caller's failure handling decides what is
    // saved.
    if (recordSaver_) recordSaver_(*record);
  } catch (...) {
    failure = std::current_exception();
  }

  // The cleanup runs while the transaction is still held, and the error is rethrown only after the
  // transaction is finished.
  if (failure) {
    if (staged) staged->removeStagedCopy();
    if (opened) {
      co_await opened->store->releasePreparation(opened->sources);
      co_await hopTo(MainActor::executor());
    }
  }
  if (transactions) {
    co_await dependencies_.finishRecordTransaction(record->id());
    co_await hopTo(MainActor::executor());
  }
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*input);
}

// ---- Validation and publication ------------------------------------------------------

Task<AudioRecordingResult> RecordingSessionController::validatePublishedAudio(std::shared_ptr<Record> record) {
  co_await hopTo(MainActor::executor());
  std::shared_ptr<RecordingSessionController> self = shared_from_this();
  std::shared_ptr<SegmentedCaptureAudioPreparationService> service =
      dependencies_.segmentedCaptureAudioPreparationService;
  if (!service) throw artifactsUnavailable();
  if (!takesRecordTransactions()) {
    const std::optional<std::string> audioPath = fileSystemPathOf(record->audioFilePath());
    if (!isPresent(audioPath)) throw missingAudioPath();
    std::string validated = co_await service->validatePublishedAudio(*audioPath);
    co_await hopTo(MainActor::executor());
    co_return AudioRecordingResult{FileURL::file(validated)};
  }

  std::optional<StablePublishedAudioInput> staged;
  // If staging fails, the error is rethrown by this await, before the code below dereferences the
  // staged input.
  co_await inRecordTransaction(record, [&]() -> Task<void> {
    const std::optional<std::string> audioPath = fileSystemPathOf(record->audioFilePath());
    if (!isPresent(audioPath)) throw missingAudioPath();
    staged = stagePublishedAudio(FileURL::file(standardizedPath(*audioPath)), record->id());
    co_return;
  });
  std::optional<AudioRecordingResult> result;
  std::exception_ptr failure;
  try {
    std::string validated = co_await service->validatePublishedAudio(staged->url);
    // The returned path belongs to the staged copy, which is about to be removed, so the result is
    // taken from the record instead.
    static_cast<void>(validated);
    co_await hopTo(MainActor::executor());
    result = co_await resolvePublishedAudioResult(record, staged->destinationURL);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await hopTo(MainActor::executor());
  staged->removeStagedCopy();
  if (failure) std::rethrow_exception(failure);
  co_return *result;
}

// Reads the audio path again from the record, because it may have changed while no transaction was
// held. The fallback is returned only when there are no record transactions; with them, a record
// without a path is an error.
Task<AudioRecordingResult> RecordingSessionController::resolvePublishedAudioResult(std::shared_ptr<Record> record,
                                                                                   FileURL fallbackURL) {
  co_await hopTo(MainActor::executor());
  if (!takesRecordTransactions()) co_return AudioRecordingResult{fallbackURL};
  std::optional<AudioRecordingResult> result;
  co_await inRecordTransaction(record, [&]() -> Task<void> {
    const std::optional<std::string> audioPath = fileSystemPathOf(record->audioFilePath());
    if (!isPresent(audioPath)) throw missingAudioPath();
    result = AudioRecordingResult{FileURL::file(standardizedPath(*audioPath))};
    co_return;
  });
  co_return *result;
}

void RecordingSessionController::removePreparationDestination(bool removeDestination,
                                                              const FileURL& destinationURL) const {
  if (!removeDestination) return;
  removeItemQuietly(destinationURL.fileSystemPath());
}

// Moves the assembled file to the record's audio path and returns that path. Without transactions
// the assembly was already written there, so it is returned as it is. It leaves the hand-off state
// alone; finishSegmentsInput marks it afterwards in a transaction of its own.
Task<AudioRecordingResult> RecordingSessionController::publishPreparedAudio(AudioRecordingResult assembled,
                                                                            std::shared_ptr<Record> record) {
  co_await hopTo(MainActor::executor());
  std::shared_ptr<RecordingSessionController> self = shared_from_this();
  if (!takesRecordTransactions()) co_return assembled;
  std::optional<AudioRecordingResult> result;
  co_await inRecordTransaction(record, [&]() -> Task<void> {
    const std::optional<std::string> audioPath = fileSystemPathOf(record->audioFilePath());
    if (!isPresent(audioPath)) throw missingAudioPath();
    const std::string target = standardizedPath(*audioPath);
    const std::string source = standardizedPath(assembled.audioURL.fileSystemPath());
    // The file is already where it belongs, so there is nothing to rename.
    if (source == target) {
      result = AudioRecordingResult{FileURL::file(target)};
      co_return;
    }
    std::exception_ptr renameFailure;
    try {
      // A failed synchronization of the directory withdraws the file: the
      // segments are still there to prepare it from again.
      dependencies_.publishAudio(*record, source, target);
    } catch (const ExclusiveFilePublicationError& error) {
      // Only an occupied destination can be the trace of an earlier publication. Any other error
      // leaves at once, and the staged file is then removed by finishSegmentsInput.
      if (error.errorCase() != ExclusiveFilePublicationError::Case::destinationAlreadyExists) throw;
      renameFailure = std::current_exception();
    }
    if (renameFailure) {
      // A crash between an earlier rename and its saved "published" leaves
      // this recording's audio at the target. A regular file there that
      // decodes to exactly the frames just assembled is taken as that
      // publication; anything else stays untouched and the publication fails.
      struct stat existing {};
      std::optional<std::int64_t> targetFrames;
      std::optional<std::int64_t> sourceFrames;
      // lstat does not follow a symbolic link, so a link at the target is not a regular file here
      // and is refused even if it points to matching audio.
      if (::lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        // Decoding two whole files takes time, so it runs off the main actor. The captured paths
        // live in this coroutine's frame until the await returns.
        std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> counts = co_await runBlocking(
            [&] { return std::pair(decodedFrameCount(target), decodedFrameCount(source)); });
        co_await hopTo(MainActor::executor());
        targetFrames = counts.first;
        sourceFrames = counts.second;
      }
      // Both counts must be known and equal: 480000 against 480000 keeps the earlier file, 480000
      // against 479999 or an undecodable file rethrows the original rename error. When the earlier
      // file is kept, the new assembly stays at its staged path until finishSegmentsInput removes
      // it.
      if (!targetFrames || !sourceFrames || *targetFrames != *sourceFrames) std::rethrow_exception(renameFailure);
      audioPreparationLog().notice("The audio of {} was published before an interruption; the earlier publication is kept",
                      record->id().uuidString());
      result = AudioRecordingResult{FileURL::file(target)};
      co_return;
    }
    result = AudioRecordingResult{FileURL::file(target)};
  });
  co_return *result;
}

// ---- Saved hand-off marks -------------------------------------------------------------

Task<void> RecordingSessionController::markAudioPublished(std::shared_ptr<Record> record) {
  co_await inRecordTransaction(record, [&]() -> Task<void> {
    record->setAudioPreparationHandoffStateRawValue("published");
    record->setAudioPreparationErrorMessage(std::nullopt);
    if (recordSaver_) recordSaver_(*record);
    co_return;
  });
}

// Saved only after the directory is gone. A later retry that finds this mark validates the audio
// and skips the removal.
Task<void> RecordingSessionController::markSegmentCleanupComplete(std::shared_ptr<Record> record) {
  co_await inRecordTransaction(record, [&]() -> Task<void> {
    record->setAudioPreparationHandoffStateRawValue("cleanupComplete");
    if (recordSaver_) recordSaver_(*record);
    co_return;
  });
}

// The last save of a preparation. The hand-off state is kept, so the record still counts as
// published when it is opened again.
Task<void> RecordingSessionController::markAudioPreparationReady(std::shared_ptr<Record> record) {
  co_await inRecordTransaction(record, [&]() -> Task<void> {
    record->setAudioPreparationStatusRawValue("ready");
    record->setAudioPreparationErrorMessage(std::nullopt);
    if (recordSaver_) recordSaver_(*record);
    co_return;
  });
}

// Finds the directory to remove and passes it to the overload that takes a path. With transactions
// the record's current artifact path is used and must be present; the fallback, taken when the
// input was opened, serves only without them.
Task<void> RecordingSessionController::removeSegmentDirectory(std::shared_ptr<Record> record,
                                                              FileURL fallbackArtifactURL,
                                                              bool toleratesMissingDirectory) {
  co_await hopTo(MainActor::executor());
  std::shared_ptr<RecordingSessionController> self = shared_from_this();
  co_await inRecordTransaction(record, [&]() -> Task<void> {
    std::string path = fallbackArtifactURL.fileSystemPath();
    if (takesRecordTransactions()) {
      const std::optional<std::string> artifactPath = fileSystemPathOf(record->audioPreparationArtifactPath());
      if (!isPresent(artifactPath)) throw artifactsUnavailable();
      path = *artifactPath;
    }
    co_await removeSegmentDirectory(path, record->id(), toleratesMissingDirectory);
  });
}

}  // namespace korvello
