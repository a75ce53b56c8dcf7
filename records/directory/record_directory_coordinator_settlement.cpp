// Settling a record before an operation touches its files: a pending record
// journal of an interrupted operation is completed, undone or (a migration)
// carried through again, depending on which of its two states the store
// holds; then the legacy layouts are recognised (they are left to the
// folder-level and launch steps), the leftovers of interrupted writes go and
// files with names of older versions get their file-set names.
#include <unordered_map>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_local.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/optional_text.h"
#include "core/text/text.h"
#include "records/record.h"
#include "records/directory/record_directory_coordinator.h"
#include "records/directory/record_directory_coordinator_internal.h"
#include "platform/store/model_context.h"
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
  if (canonicalPath(parentPath(directory)) != canonicalPath(recordsDirectory_)) return false;
  const std::string canonicalDirectory = canonicalPath(directory);
  for (const std::string& file : RecordDirectoryPaths(record).presentFilePaths()) {
    if (canonicalPath(parentPath(standardizedPath(file))) != canonicalDirectory) {
      fail(Case::invalidPlacement, file + " lies outside " + directory);
    }
  }
  return true;
}

bool Steps::isFlatPlacement(const Record& record) const {
  std::optional<std::string> recordFile = record.recordFilePath();
  if (!isPresent(recordFile)) return false;
  const std::string directory = parentPath(standardizedPath(*recordFile));
  const std::string canonicalRecords = canonicalPath(recordsDirectory_);
  if (canonicalPath(directory) == canonicalRecords) {
    for (const std::string& file : RecordDirectoryPaths(record).presentFilePaths()) {
      if (canonicalPath(parentPath(standardizedPath(file))) != canonicalRecords) {
        fail(Case::invalidPlacement, file + " does not lie in " + recordsDirectory_);
      }
    }
    return true;
  }
  const std::string folderDirectory = directoryURL(record.folder().get());
  if (canonicalPath(parentPath(directory)) != canonicalPath(folderDirectory)) {
    fail(Case::invalidPlacement, directory + " does not lie in " + folderDirectory);
  }
  return false;
}

namespace {

// The canonical paths one launch reconciliation found, valid while the
// records and folders of its context stand still: every move of a record's
// or folder's directory is saved in the store, so a saved change of either
// may have moved a path the memory holds.
struct CanonicalPathMemory {
  store::ModelContext* context = nullptr;
  std::uint64_t records = 0;
  std::uint64_t folders = 0;
  std::unordered_map<std::string, std::string> canonical;
};

const TaskLocal<std::shared_ptr<CanonicalPathMemory>> canonicalPathMemory;

}  // namespace

std::string Steps::canonicalPath(const std::string& path) const {
  const std::shared_ptr<CanonicalPathMemory> memory = canonicalPathMemory.get();
  // Tasks the reconciliation starts see the binding too: only its own code,
  // on the main actor, uses the memory.
  if (!memory || !MainActor::isCurrent()) return fileSystem_.resolvingSymlinks(path);
  const std::uint64_t records = memory->context->changeGeneration(Record::entity());
  const std::uint64_t folders = memory->context->changeGeneration(RecordFolder::entity());
  if (records != memory->records || folders != memory->folders) {
    memory->canonical.clear();
    memory->records = records;
    memory->folders = folders;
  }
  if (auto found = memory->canonical.find(path); found != memory->canonical.end()) return found->second;
  std::string canonical = fileSystem_.resolvingSymlinks(path);
  memory->canonical.emplace(path, canonical);
  return canonical;
}

Task<void> Steps::rememberingCanonicalPaths(store::ModelContext& context, std::function<Task<void>()> body) const {
  auto memory = std::make_shared<CanonicalPathMemory>();
  memory->context = &context;
  memory->records = context.changeGeneration(Record::entity());
  memory->folders = context.changeGeneration(RecordFolder::entity());
  auto running = canonicalPathMemory.withValue(std::move(memory), std::move(body));
  co_await std::move(running);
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
