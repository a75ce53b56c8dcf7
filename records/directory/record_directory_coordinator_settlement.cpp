// Settling a record before an operation touches its files: a pending record
// journal of an interrupted operation is completed, undone or (a migration)
// carried through again, depending on which of its two states the store
// holds; then the legacy layouts are recognised (they are left to the
// folder-level and launch steps), the leftovers of interrupted writes go and
// files with names of older versions get their file-set names.
#include "core/concurrency/main_actor.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/optional_text.h"
#include "core/text/text.h"
#include "records/record.h"
#include "records/directory/record_directory_coordinator.h"
#include "records/directory/record_directory_coordinator_internal.h"
#include "records/record_folder.h"

namespace korvello {

using namespace record_directory_internal;

namespace {

bool equivalentPaths(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return !a && !b;
  return text::canonicallyEquivalent(*a, *b);
}

bool pathsAgree(const RecordDirectoryPaths& a, const RecordDirectoryPaths& b) {
  return equivalentPaths(a.notesFilePath, b.notesFilePath) && equivalentPaths(a.transcriptFilePath, b.transcriptFilePath) &&
         equivalentPaths(a.summaryFilePath, b.summaryFilePath) && equivalentPaths(a.recordFilePath, b.recordFilePath) &&
         equivalentPaths(a.audioFilePath, b.audioFilePath) && equivalentPaths(a.speakerDataFilePath, b.speakerDataFilePath) &&
         equivalentPaths(a.audioPreparationArtifactPath, b.audioPreparationArtifactPath);
}

}  // namespace

bool Steps::isLegacyFolderPlacement(const Record& record) const {
  if (!record.folder()) return false;
  std::optional<std::string> recordFile = record.recordFilePath();
  if (!isPresent(recordFile)) return false;
  const std::string directory = parentPath(standardizedPath(*recordFile));
  if (fileSystem_.resolvingSymlinks(parentPath(directory)) != fileSystem_.resolvingSymlinks(recordsDirectory_)) {
    return false;
  }
  const std::string canonicalDirectory = fileSystem_.resolvingSymlinks(directory);
  for (const std::string& file : RecordDirectoryPaths(record).presentFilePaths()) {
    if (fileSystem_.resolvingSymlinks(parentPath(standardizedPath(file))) != canonicalDirectory) {
      fail(Case::invalidPlacement, file + " lies outside " + directory);
    }
  }
  return true;
}

bool Steps::isFlatPlacement(const Record& record) const {
  std::optional<std::string> recordFile = record.recordFilePath();
  if (!isPresent(recordFile)) return false;
  const std::string directory = parentPath(standardizedPath(*recordFile));
  const std::string canonicalRecords = fileSystem_.resolvingSymlinks(recordsDirectory_);
  if (fileSystem_.resolvingSymlinks(directory) == canonicalRecords) {
    for (const std::string& file : RecordDirectoryPaths(record).presentFilePaths()) {
      if (fileSystem_.resolvingSymlinks(parentPath(standardizedPath(file))) != canonicalRecords) {
        fail(Case::invalidPlacement, file + " does not lie in " + recordsDirectory_);
      }
    }
    return true;
  }
  const std::string folderDirectory = directoryURL(record.folder().get());
  if (fileSystem_.resolvingSymlinks(parentPath(directory)) != fileSystem_.resolvingSymlinks(folderDirectory)) {
    fail(Case::invalidPlacement, directory + " does not lie in " + folderDirectory);
  }
  return false;
}

Task<void> Steps::migrateLegacyNames(std::shared_ptr<Record> record) {
  co_await hopTo(MainActor::executor());
  std::optional<std::string> recordFile = record->recordFilePath();
  if (!isPresent(recordFile)) co_return;
  const std::string directory = standardizedPath(parentPath(standardizedPath(*recordFile)));
  const RecordDirectoryPaths stored(*record);
  if (stored.relocated(directory) == stored) co_return;
  if (transitionBackup_) {
    transitionBackup_->backUpRecordMaterials(*record, legacyNamesBackupReason, journalDirectory_);
  }
  // The record's own title: the name search keeps the directory when it
  // already carries it, and the title state stays as it is.
  co_await renameRecordDirectory(record, record->title(), {});
}

Task<Steps::SettledLayout> Steps::settleRecord(std::shared_ptr<Record> record) {
  co_await hopTo(MainActor::executor());
  // An unreadable journal of this record throws its load error here and
  // stays on disk: nothing may proceed on a record whose last operation is
  // unknown.
  std::optional<Journal> journal = journals_.loadJournal(record->id());
  if (journal) {
    if (journal->operation == Journal::Operation::trash) {
      fail(Case::deletionPending, "record " + record->id().uuidString());
    }
    if (journal->operation == Journal::Operation::migration && transitionBackup_) {
      transitionBackup_->backUpRecordMaterials(*record, legacyPlacementBackupReason, journalDirectory_);
    }
    const RecordDirectoryPaths paths(*record);
    std::optional<Uuid> folderID;
    if (auto folder = record->folder()) folderID = folder->id();
    const std::string title = record->title();
    const bool holdsNewState = pathsAgree(paths, journal->newPaths) &&
                               text::canonicallyEquivalent(title, journal->newTitle) && folderID == journal->newFolderID;
    const bool holdsOldState = pathsAgree(paths, journal->oldPaths) &&
                               text::canonicallyEquivalent(title, journal->oldTitle) && folderID == journal->oldFolderID;
    if (holdsNewState) {
      recoverRecordJournal(*journal, *record);
    } else if (!holdsOldState) {
      fail(Case::inconsistentJournal, "the store holds neither state of " + journals_.recordJournalURL(record->id()));
    } else if (journal->operation == Journal::Operation::migration) {
      // The copies of an interrupted run are kept where they are complete.
      co_await performMigrationCopy(*journal, record);
      co_await hopTo(MainActor::executor());
    } else {
      rollBackRecordDirectory(*journal);
      journals_.removeJournal(journals_.recordJournalURL(record->id()));
    }
  }
  // Settled: the record's files are where the store says, so its directory
  // is the one to clear.
  removeInterruptedWriteLeftovers(*record);

  if (isLegacyFolderPlacement(*record)) co_return SettledLayout::legacyFolderPlacement;
  if (isFlatPlacement(*record)) co_return SettledLayout::flat;
  co_await migrateLegacyNames(record);
  co_return SettledLayout::current;
}

}  // namespace korvello
