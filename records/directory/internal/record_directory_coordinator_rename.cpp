// The journaled rename of a record: the title names the record's directory
// ("<day>-<title>") and every file in it, so a new title renames the
// directory and the files and changes the store, as one crash-safe unit.
//
// Order: check and plan without side effects; publish the journal; move the
// directory (through a ".record-directory-case-" name when only letter case
// changes) and rename the files, every step exclusive and synced; commit the
// new state in a fresh model context; mirror it into the caller's record;
// complete the journal. Between the journal and the commit a failure is
// rolled back by identity; after the commit the journal stays for the
// settlement, which completes it.
#include <cerrno>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/file_url.h"
#include "core/optional_text.h"
#include "core/text/text.h"
#include "core/time_zone.h"
#include "platform/store/model_context.h"
#include "records/directory/internal/record_directory_coordinator.h"
#include "records/directory/internal/record_directory_coordinator_internal.h"
#include "records/directory/internal/record_directory_coordinator_migration_steps.h"
#include "records/directory/internal/record_directory_coordinator_placement_steps.h"
#include "records/files/record_file_set.h"
#include "records/meeting_title_state.h"
#include "records/post_recording_status.h"
#include "records/record.h"
#include "records/record_folder.h"

namespace korvello {

using namespace record_directory_internal;

PlacementSteps::PlacementSteps(Steps& steps, MigrationSteps& migrationSteps)
    : StepsFamily(steps), migrationSteps_(migrationSteps) {}

namespace {

}  // namespace

Task<void> PlacementSteps::renameRecordDirectory(std::shared_ptr<Record> record, std::string title, ShouldApply shouldApply) {
  co_await hopTo(MainActor::executor());
  // B1, B2: the record and where it lies now.
  if (record->modelContext() == nullptr || !isPresent(fileSystemPathOf(record->recordFilePath()))) {
    fail(Case::recordNotAttached, "record " + record->id().uuidString());
  }
  const Uuid recordID = record->id();
  const RecordDirectoryPaths oldPaths(*record);
  const std::string currentDirectory = standardizedPath(parentPath(standardizedPath(record->recordFilePath()->fileSystemPath())));
  const std::string targetParent = steps_.directoryURL(record->folder().get()).fileSystemPath();

  // B3: nothing may move unless the files are where the store says.
  if (hooks_.beforeRenameValidation) {
    co_await hooks_.beforeRenameValidation(recordID);
    co_await hopTo(MainActor::executor());
  }
  co_await steps_.checkParticipantPlacement(oldPaths, FileURL::directory(currentDirectory), recordID,
                                            FileURL::directory(targetParent));

  // B4: whether to go on, and whether the title becomes the user's own.
  bool marksManual = false;
  if (shouldApply) {
    // An automatic title only replaces the one still being waited for.
    if (isTaskCancelled() || record->isDeleted()) co_return;
    if (record->meetingTitleState() != MeetingTitleState::attempted) co_return;
    if (record->postRecordingStatus() != PostRecordingStatus::completed) co_return;
    if (text::canonicallyEquivalent(record->title(), title)) co_return;
    if (!shouldApply()) co_return;
  } else {
    marksManual = record->meetingTitleState().has_value() && !text::canonicallyEquivalent(record->title(), title);
  }

  // B5 onwards run without suspension up to the end.
  const Identity identity = operations_.requireDirectory(currentDirectory);
  performRename(*record, title, marksManual, identity, FileURL::directory(currentDirectory), FileURL::directory(targetParent),
                oldPaths);
}

void PlacementSteps::performRename(Record& record, const std::string& title, bool marksManual, const Identity& identity,
                                   const FileURL& currentDirectoryURL, const FileURL& targetParentURL,
                                   const RecordDirectoryPaths& oldPaths) {
  const std::string& currentDirectory = currentDirectoryURL.fileSystemPath();
  const std::string& targetParent = targetParentURL.fileSystemPath();
  const Uuid recordID = record.id();

  // B6: the first free name, or the record's own directory under another
  // spelling. The generated name is one component whatever the title holds:
  // the naming rules map "/", ":" and control characters and keep the day in
  // front, so "." and ".." cannot result.
  const std::string dayText = RecordFileSet::datePrefix(currentDirectory, record.date(), TimeZone::current());
  const std::string normalizedTitle = text::normalizedNFC(title);
  std::string newDirectory;
  for (long n = 1;; ++n) {
    const std::string suffix = n == 1 ? std::string() : "-" + std::to_string(n);
    const std::string name = RecordFileSet::recordDirectoryName(dayText, normalizedTitle, suffix, fileSystem_.nameLimit(FileURL::directory(targetParent)));
    const std::string candidate = standardizedPath(targetParentURL.appending(name, true).fileSystemPath());
    if (text::canonicallyEquivalent(candidate, currentDirectory)) {
      // The directory keeps its name, spelled as it is on disk.
      newDirectory = currentDirectory;
      break;
    }
    auto status = fileSystem_.lstat(FileURL::directory(candidate));
    if (!status) {
      if (status.error() == ENOENT) {
        newDirectory = candidate;
        break;
      }
      throwPOSIXError("lstat", candidate, status.error());
    }
    // The same directory seen through a name the volume does not tell apart.
    if (Identity{status->deviceID, status->fileID} == identity) {
      newDirectory = candidate;
      break;
    }
  }

  // B7: the new paths and the file renames, planned in the current directory.
  const RecordDirectoryPaths newPaths =
      oldPaths.rebased(currentDirectory, newDirectory, fileSystem_.durableFileSystem())
          .relocated(newDirectory, fileSystem_.nameLimit(FileURL::directory(targetParent)));
  const std::vector<ArtifactRename> renames = steps_.planArtifactRenames(oldPaths, newPaths, currentDirectory, recordID);

  // B8.
  const bool keepsDirectory = newDirectory == currentDirectory;
  std::optional<std::string> intermediateDirectory;
  if (!keepsDirectory && text::canonicalCaselessMatch(currentDirectory, newDirectory)) {
    intermediateDirectory = FileURL::asStored(targetParent, true)
                                .appending(std::string(Steps::directoryCasePrefix) + recordID.lowercaseString() + "-" +
                                               Uuid::random().lowercaseString(),
                                           true)
                                .fileSystemPath();
  }

  // C1: the journal before anything moves.
  std::optional<Uuid> folderID;
  if (auto folder = record.folder()) folderID = folder->id();
  Journal journal;
  journal.version = Journal::renameVersion;
  journal.operation = Journal::Operation::rename;
  journal.recordID = recordID;
  journal.oldTitle = record.title();
  journal.newTitle = title;
  journal.oldDirectoryPath = FileURL::directory(currentDirectory);
  journal.newDirectoryPath = FileURL::directory(newDirectory);
  journal.intermediateDirectoryPath = intermediateDirectory;
  journal.oldPaths = oldPaths;
  journal.newPaths = newPaths;
  journal.oldFolderID = folderID;
  journal.newFolderID = folderID;
  journal.destinationDeviceID = identity.deviceID;
  journal.destinationFileID = identity.fileID;
  journal.artifactRenames = renames;
  journals_.writeJournal(journal);

  // C2: a failure here leaves the journal for the settlement.
  hooks_.afterJournal(recordID);

  try {
    if (keepsDirectory) {
      // C3.
      steps_.applyArtifactRenames(renames, currentDirectory, recordID);
    } else {
      // C4, C5.
      hooks_.beforeMove(recordID);
      if (intermediateDirectory) {
        operations_.renameExclusive(currentDirectory, *intermediateDirectory);
        hooks_.afterIntermediateMove(recordID);
        operations_.renameExclusive(*intermediateDirectory, newDirectory);
      } else {
        operations_.renameExclusive(currentDirectory, newDirectory);
      }
      steps_.applyArtifactRenames(renames, newDirectory, recordID);
      operations_.synchronizeDirectory(targetParent, Synchronized::directory);
      hooks_.afterMove(recordID);
    }

    // C6: committed apart from the caller's objects, which may hold other
    // unsaved changes.
    Steps::FetchedRecord fetched = steps_.fetchRecord(recordID);
    Steps::applyTitleAndPaths(title, newPaths, *fetched.record);
    if (marksManual) fetched.record->setMeetingTitleStateRawValue(std::string(rawValue(MeetingTitleState::manual)));
    metadataSaver_.saveMetadata(*fetched.context);

    // C7.
    Steps::applyTitleAndPaths(title, newPaths, record);
    if (marksManual) record.setMeetingTitleStateRawValue(std::string(rawValue(MeetingTitleState::manual)));
  } catch (...) {
    // D: the store still holds the old state, so the files go back.
    steps_.rollBackFailedOperation(journal, std::current_exception());
  }

  // C8, C9: the store holds the new state; a failure leaves the journal.
  hooks_.afterMetadataSave(recordID);
  steps_.recoverRecordJournal(journal, record);
}

}  // namespace korvello
