// Settling a record before an operation touches its files: a pending record
// journal of an interrupted operation is completed, undone or (a migration)
// carried through again, depending on which of its two states the store
// holds; then the legacy layouts are recognised (they are left to the
// folder-level and launch steps), the leftovers of interrupted writes go and
// files with names of older versions get their file-set names.
#include <unordered_map>
#include <unordered_set>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/task_local.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/optional_text.h"
#include "core/text/text.h"
#include "platform/store/model_context.h"
#include "records/directory/internal/record_directory_coordinator.h"
#include "records/directory/internal/record_directory_coordinator_internal.h"
#include "records/directory/internal/record_directory_coordinator_migration_steps.h"
#include "records/directory/internal/record_directory_coordinator_placement_steps.h"
#include "records/files/record_file_set.h"
#include "records/record.h"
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

bool PlacementSteps::isLegacyFolderPlacement(const Record& record) const {
  if (!record.folder()) return false;
  std::optional<std::string> recordFile = fileSystemPathOf(record.recordFilePath());
  if (!isPresent(recordFile)) return false;
  const std::string directory = parentPath(standardized(*recordFile));
  if (steps_.canonicalDirectoryURL(parentPath(directory)) != steps_.canonicalDirectoryURL(recordsDirectory_.fileSystemPath())) {
    return false;
  }
  const FileURL canonicalDirectory = steps_.canonicalDirectoryURL(directory);
  for (const std::string& file : RecordDirectoryPaths(record).presentFilePaths()) {
    if (steps_.canonicalDirectoryURL(parentPath(standardized(file))) != canonicalDirectory) {
      fail(Case::invalidPlacement, file + " lies outside " + directory);
    }
  }
  return true;
}

bool PlacementSteps::isFlatPlacement(const Record& record) const {
  std::optional<std::string> recordFile = fileSystemPathOf(record.recordFilePath());
  if (!isPresent(recordFile)) return false;
  const std::string directory = parentPath(standardized(*recordFile));
  const FileURL canonicalRecords = steps_.canonicalDirectoryURL(recordsDirectory_.fileSystemPath());
  if (steps_.canonicalDirectoryURL(directory) == canonicalRecords) {
    for (const std::string& file : RecordDirectoryPaths(record).presentFilePaths()) {
      if (steps_.canonicalDirectoryURL(parentPath(standardized(file))) != canonicalRecords) {
        fail(Case::invalidPlacement, file + " does not lie in " + recordsDirectory_.fileSystemPath());
      }
    }
    return true;
  }
  const std::string folderDirectory = steps_.rememberedDirectoryURL(record.folder().get()).fileSystemPath();
  if (steps_.canonicalDirectoryURL(parentPath(directory)) != steps_.canonicalDirectoryURL(folderDirectory)) {
    fail(Case::invalidPlacement, directory + " does not lie in " + folderDirectory);
  }
  return false;
}

namespace {

// What one launch reconciliation read, valid while the records and folders
// of its context stand still: every move of a record's or folder's directory
// is saved in the store, so a saved change of either may have moved a path
// the memory holds. The listing of the journal directory is valid while no
// journal store of the process changes a journal.
struct LaunchMemory {
  store::ModelContext* context = nullptr;
  std::uint64_t records = 0;
  std::uint64_t folders = 0;
  struct Resolved {
    std::string canonical;
    // What the resolution's lstat saw of a directory that is no link.
    std::optional<RecordDirectoryFileStatus> directoryStatus;
  };
  std::unordered_map<std::string, Resolved> canonical;
  std::unordered_map<Uuid, std::string> folderDirectories;
  // The longest file name, by device: the limit is its file system's.
  std::unordered_map<std::uint64_t, long> nameLimits;
  struct JournalNames {
    std::uint64_t changes = 0;
    // Absent: the journal directory does not exist.
    std::optional<std::unordered_set<std::string>> names;
  };
  std::optional<JournalNames> journalNames;
};

const TaskLocal<std::shared_ptr<LaunchMemory>> launchMemory;

// The memory of the running reconciliation, brought up to date with the
// store; none outside it. Tasks the reconciliation starts see the binding
// too: only its own code, on the main actor, uses the memory.
LaunchMemory* currentLaunchMemory() {
  const std::shared_ptr<LaunchMemory>& memory = launchMemory.get();
  if (!memory || !MainActor::isCurrent()) return nullptr;
  const std::uint64_t records = memory->context->changeGeneration(Record::entity());
  const std::uint64_t folders = memory->context->changeGeneration(RecordFolder::entity());
  if (records != memory->records || folders != memory->folders) {
    memory->canonical.clear();
    memory->folderDirectories.clear();
    memory->nameLimits.clear();
    memory->records = records;
    memory->folders = folders;
  }
  return memory.get();
}

constexpr std::string_view journalExtension = ".json";
constexpr std::string_view folderJournalPrefix = "folder-";

}  // namespace

FileURL Steps::canonicalDirectoryURL(const std::string& directory) const {
  LaunchMemory* memory = currentLaunchMemory();
  const FileURL given = FileURL::asStored(directory, true);
  if (!memory) return FileURL::directory(fileSystem_.resolvingSymlinks(given));
  if (auto found = memory->canonical.find(directory); found != memory->canonical.end()) {
    return FileURL::directory(found->second.canonical);
  }
  // A record's directory below its folder's, resolved already: only its own
  // name is looked at.
  LaunchMemory::Resolved resolved;
  if (isCanonicalAbsolutePath(directory)) {
    const FileURL resolvedParent = canonicalDirectoryURL(given.deletingLastPathComponent().fileSystemPath());
    RecordDirectoryFileSteps::ResolvedDirectory below = fileSystem_.resolvingSymlinksWithStatus(given, resolvedParent);
    resolved = {std::move(below.canonicalPath), below.directoryStatus};
  } else {
    resolved.canonical = fileSystem_.resolvingSymlinks(given);
  }
  FileURL url = FileURL::directory(resolved.canonical);
  memory->canonical.emplace(directory, std::move(resolved));
  return url;
}

std::optional<RecordDirectoryFileStatus> Steps::rememberedDirectoryStatus(const std::string& directory) const {
  LaunchMemory* memory = currentLaunchMemory();
  if (!memory) return std::nullopt;
  auto found = memory->canonical.find(directory);
  if (found == memory->canonical.end()) return std::nullopt;
  return found->second.directoryStatus;
}

std::string Steps::existingAncestor(const std::string& directory) const {
  std::string reference = directory;
  while (!fileSystem_.lstat(FileURL::directory(reference))) {
    const std::string parent = parentPath(reference);
    if (parent.empty() || parent == reference) break;
    reference = parent;
  }
  return reference;
}

long Steps::nameLimit(const std::string& directory) const {
  // A record directory deleted by hand has no limit of its own: its names
  // are those of the file system it lay on, its nearest remaining ancestor's.
  if (!fileSystem_.lstat(FileURL::directory(directory))) return fileSystem_.nameLimit(FileURL::directory(existingAncestor(directory)));
  LaunchMemory* memory = currentLaunchMemory();
  std::optional<RecordDirectoryFileStatus> status = rememberedDirectoryStatus(directory);
  // Only a directory that is no link lies on the device its status names:
  // pathconf follows a link to wherever it leads.
  if (!memory || !status) return fileSystem_.nameLimit(FileURL::directory(directory));
  if (auto found = memory->nameLimits.find(status->deviceID); found != memory->nameLimits.end()) return found->second;
  const long limit = fileSystem_.nameLimit(FileURL::directory(directory));
  memory->nameLimits.emplace(status->deviceID, limit);
  return limit;
}

FileURL Steps::rememberedDirectoryURL(const RecordFolder* folder) const {
  LaunchMemory* memory = folder ? currentLaunchMemory() : nullptr;
  if (!memory) return directoryURL(folder);
  if (auto found = memory->folderDirectories.find(folder->id()); found != memory->folderDirectories.end()) {
    return FileURL::directory(found->second);
  }
  FileURL directory = directoryURL(folder);
  memory->folderDirectories.emplace(folder->id(), directory.fileSystemPath());
  return directory;
}

const std::unordered_set<std::string>* Steps::rememberedJournalNames(bool& absent) const {
  LaunchMemory* memory = currentLaunchMemory();
  if (!memory) return nullptr;
  const std::uint64_t changes = RecordDirectoryJournalStore::changeCount();
  if (!memory->journalNames || memory->journalNames->changes != changes) {
    memory->journalNames.reset();
    // Anything unusual is left to the store, which reports it as before.
    LaunchMemory::JournalNames names{changes, std::nullopt};
    try {
      if (fileSystem_.prepareOwnedDirectory(journalDirectory_, placement_.recordsDirectory(), false)) {
        auto listed = fileSystem_.contentsOfDirectory(journalDirectory_);
        if (!listed) return nullptr;
        names.names.emplace(listed->begin(), listed->end());
      }
    } catch (...) {
      return nullptr;
    }
    memory->journalNames = std::move(names);
  }
  absent = !memory->journalNames->names;
  return absent ? nullptr : &*memory->journalNames->names;
}

std::optional<Steps::Journal> Steps::loadJournal(const Uuid& recordID) const {
  bool absent = false;
  const std::unordered_set<std::string>* names = rememberedJournalNames(absent);
  if (absent) return std::nullopt;
  if (names && !names->contains(record_directory::recordJournalFileName(recordID))) return std::nullopt;
  return journals_.loadJournal(recordID);
}

std::optional<Steps::FolderJournal> Steps::pendingFolderJournal(const Uuid& recordID) const {
  bool absent = false;
  const std::unordered_set<std::string>* names = rememberedJournalNames(absent);
  if (absent) return std::nullopt;
  if (names) {
    bool anyFolderJournal = false;
    for (const std::string& name : *names) {
      if (name.starts_with(folderJournalPrefix) && name.ends_with(journalExtension)) {
        anyFolderJournal = true;
        break;
      }
    }
    if (!anyFolderJournal) return std::nullopt;
  }
  return journals_.pendingFolderJournal(recordID);
}

Task<void> Steps::rememberingCanonicalPaths(store::ModelContext& context, std::function<Task<void>()> body) const {
  auto memory = std::make_shared<LaunchMemory>();
  memory->context = &context;
  memory->records = context.changeGeneration(Record::entity());
  memory->folders = context.changeGeneration(RecordFolder::entity());
  std::shared_ptr<LaunchMemory> kept = memory;
  auto running = launchMemory.withValue(std::move(memory), std::move(body));
  co_await std::move(running);
  // The paths of every record: freed on the shared pool, whose threads
  // wait for nothing, not in one long job of the main actor.
  spawnDetached(TaskPriority::background, [kept = std::move(kept)]() mutable -> Task<void> {
    kept.reset();
    co_return;
  });
}

Task<void> PlacementSteps::migrateLegacyNames(std::shared_ptr<Record> record) {
  co_await hopTo(MainActor::executor());
  std::optional<std::string> recordFile = fileSystemPathOf(record->recordFilePath());
  if (!isPresent(recordFile)) co_return;
  const std::string directory = standardized(parentPath(standardized(*recordFile)));
  const RecordDirectoryPaths stored(*record);
  if (stored.relocated(directory, steps_.nameLimit(directory)) == stored) co_return;
  if (transitionBackup_) {
    transitionBackup_->backUpRecordMaterials(*record, Steps::legacyNamesBackupReason, journalDirectory_, std::nullopt);
  }
  // The record's own title: the name search keeps the directory when it
  // already carries it, and the title state stays as it is.
  co_await renameRecordDirectory(record, record->title(), {});
}

bool PlacementSteps::isSettled(const Record& record) const noexcept {
  try {
    if (steps_.loadJournal(record.id())) return false;
    if (isLegacyFolderPlacement(record) || isFlatPlacement(record)) return false;
    // As `migrateLegacyNames` decides.
    std::optional<std::string> recordFile = fileSystemPathOf(record.recordFilePath());
    if (!isPresent(recordFile)) return true;
    const std::string directory = standardized(parentPath(standardized(*recordFile)));
    const RecordDirectoryPaths stored(record);
    return stored.relocated(directory, steps_.nameLimit(directory)) == stored;
  } catch (...) {
    return false;
  }
}

void PlacementSteps::removeInterruptedWriteLeftovers(const Record& record) const noexcept {
  steps_.removeInterruptedWriteLeftovers(record);
}

Task<PlacementSteps::SettledLayout> PlacementSteps::settleRecord(std::shared_ptr<Record> record) {
  co_await hopTo(MainActor::executor());
  // An unreadable journal of this record throws its load error here and
  // stays on disk: nothing may proceed on a record whose last operation is
  // unknown.
  std::optional<Journal> journal = steps_.loadJournal(record->id());
  if (journal) {
    if (journal->operation == Journal::Operation::trash) {
      fail(Case::deletionPending, "record " + record->id().uuidString());
    }
    if (journal->operation == Journal::Operation::migration && transitionBackup_) {
      transitionBackup_->backUpRecordMaterials(*record, Steps::legacyPlacementBackupReason, journalDirectory_, std::nullopt);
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
      steps_.recoverRecordJournal(*journal, *record);
    } else if (!holdsOldState) {
      fail(Case::inconsistentJournal,
           "the store holds neither state of " + journals_.recordJournalURL(record->id()).fileSystemPath());
    } else if (journal->operation == Journal::Operation::migration) {
      // The copies of an interrupted run are kept where they are complete.
      co_await migrationSteps_.performMigrationCopy(*journal, record);
      co_await hopTo(MainActor::executor());
    } else {
      steps_.rollBackRecordDirectory(*journal);
      journals_.removeJournal(journals_.recordJournalURL(record->id()));
    }
  }
  // Settled: the record's files are where the store says, so its directory
  // is the one to clear.
  steps_.removeInterruptedWriteLeftovers(*record);

  if (isLegacyFolderPlacement(*record)) co_return SettledLayout::legacyFolderPlacement;
  if (isFlatPlacement(*record)) co_return SettledLayout::flat;
  co_await migrateLegacyNames(record);
  co_return SettledLayout::current;
}

}  // namespace korvello
