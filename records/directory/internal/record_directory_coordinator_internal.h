// The inside of the record directory coordinator, for its own source and test
// files only: the shared error helpers and `RecordDirectoryCoordinator::Steps`,
// which holds the coordinator's constant configuration and the steps every
// family of operations shares:
//
// - the model helpers on the store;
// - the directories an operation makes and removes below "records";
// - the record directory steps (placement, validation, artifact renames,
//   journal completion, commits in a fresh context), the rollbacks of a
//   record's directory move by identity and the one rollback of a failed
//   journaled operation;
// - the canonical paths a launch remembers;
// - the removal of what interrupted durable writes left behind;
// - the folder journal steps and their recovery.
//
// The families built on them have headers of their own: `MigrationSteps`,
// `PlacementSteps`, `RelocationSteps`, `FolderSteps` and `DeletionSteps`.
//
// The coordinator owns its steps; the steps use the coordinator's durable
// operations, placement rules and journal store, which outlive them. Thread
// rule: main actor only, as the coordinator.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/concurrency/task.h"
#include "core/file_url.h"
#include "core/uuid.h"
#include "records/directory/internal/durable_directory_operations.h"
#include "records/directory/internal/record_directory_coordinator.h"
#include "records/directory/record_directory_coordinator_error.h"
#include "records/directory/internal/record_directory_file_steps.h"
#include "records/directory/internal/record_directory_journal_store.h"
#include "records/directory/internal/record_directory_placement_rules.h"
#include "records/files/record_directory_paths.h"
#include "records/folders/record_folder_placement.h"
#include "records/journals/record_directory_journal.h"

namespace korvello {

class Logger;
class RecordFolderTree;

namespace record_directory_internal {

// The coordinator's one logger, shared by its source files.
const Logger& log();

// A POSIX error: `FileError` with the errno, EIO when there is none.
[[noreturn]] void throwPOSIXError(const char* operation, const std::string& path, int errnoValue);

// `RecordFileSet::uniqueFolderDirectoryURL` with its looks through `files`.
FileURL uniqueFolderDirectoryURL(const RecordDirectoryFileSteps& files, std::string_view name,
                                 const std::string& parent, const std::optional<std::string>& current);

[[noreturn]] inline void fail(RecordDirectoryCoordinatorError::Case errorCase, const std::string& detail) {
  throw RecordDirectoryCoordinatorError(errorCase, detail);
}

using Case = RecordDirectoryCoordinatorError::Case;

using Synchronized = DurableDirectoryOperations::Synchronized;
constexpr auto isCanonicalAbsolutePath = &RecordDirectoryPlacementRules::isCanonicalAbsolutePath;
constexpr auto isValidDirectoryComponent = &RecordDirectoryPlacementRules::isValidDirectoryComponent;

// `standardizedPath`, without taking apart a path that is canonical already,
// as the stored paths are: a launch standardizes each several times.
std::string standardized(std::string_view path);

using Steps = RecordDirectoryCoordinator::Steps;

}  // namespace record_directory_internal

class RecordDirectoryCoordinator::Steps {
public:
  using Journal = record_directory::Journal;
  using FolderJournal = record_directory::FolderJournal;
  using ArtifactRename = record_directory::ArtifactRename;
  using Identity = DurableDirectoryOperations::Identity;
  using RecordJournalListing = RecordDirectoryJournalStore::RecordJournalListing;
  using PathPair = RecordDirectoryJournalStore::PathPair;

  // Beginnings of the temporary names of case-only renames.
  static constexpr std::string_view directoryCasePrefix = ".record-directory-case-";
  static constexpr std::string_view artifactCasePrefix = ".record-artifact-case-";
  static constexpr std::string_view folderCasePrefix = ".record-folder-case-";
  // The backup reasons of a late change of a record's files.
  static constexpr std::string_view legacyNamesBackupReason = "legacy-names";
  static constexpr std::string_view legacyPlacementBackupReason = "legacy-placement";

  Steps(store::ModelContainer& modelContainer,
        std::shared_ptr<RecordArtifactTransactionCoordinator> transactionCoordinator,
        std::shared_ptr<RecordMetadataSaving> metadataSaver, std::shared_ptr<RecordMarkdownRelocating> markdownUpdater,
        std::shared_ptr<RecordItemTrashing> trash, Hooks hooks, std::shared_ptr<RecordMaterialsBackingUp> transitionBackup,
        std::shared_ptr<SegmentDirectoryInspecting> inspectSegmentDirectory,
        std::shared_ptr<ProgressJournalOwnerReading> progressJournalOwner, const DurableDirectoryOperations& operations,
        const RecordDirectoryPlacementRules& placement, const RecordDirectoryJournalStore& journals);
  Steps(const Steps&) = delete;
  Steps& operator=(const Steps&) = delete;

  // ---- Configuration -------------------------------------------------------

  store::ModelContainer& modelContainer() const { return modelContainer_; }
  // Standardized.
  const FileURL& recordsDirectory() const { return recordsDirectory_; }
  const FileURL& journalDirectory() const { return journalDirectory_; }
  const std::shared_ptr<RecordMetadataSaving>& metadataSaver() const { return metadataSaverOwner_; }
  const std::shared_ptr<RecordMarkdownRelocating>& markdownUpdater() const { return markdownUpdaterOwner_; }
  const std::shared_ptr<RecordItemTrashing>& trashItem() const { return trashItemOwner_; }
  const Hooks& hooks() const { return hooks_; }
  const std::shared_ptr<RecordMaterialsBackingUp>& transitionBackup() const { return transitionBackup_; }

  // ---- Model helpers -------------------------------------------------------

  // The records of `context` whose folder has `folderID`, in fetch order;
  // with no identifier, the records without folder. No context:
  // `recordNotAttached`; fetch errors pass on.
  std::vector<std::shared_ptr<Record>> fetchRecords(const std::optional<Uuid>& folderID,
                                                    store::ModelContext* context) const;
  // The folder tree of `context`. No context: `recordNotAttached`; any error
  // of the fetch or of the tree's checks: `invalidPlacement`.
  RecordFolderTree loadFolderTree(store::ModelContext* context) const;
  // Sets the title and the seven paths, each as its own observed change.
  static void applyTitleAndPaths(const std::string& title, const RecordDirectoryPaths& paths, Record& record);
  // Absent: no folder. Otherwise the first folder of the record's context with
  // that identifier; the record has no context or none matches:
  // `inconsistentJournal` (the record is left unchanged).
  static void assignFolder(const std::optional<Uuid>& folderID, Record& record);
  static FolderJournal::Placement placement(const RecordFolder& folder);
  // One placement per folder, in the given order.
  static std::vector<FolderJournal::Placement> placements(const std::vector<std::shared_ptr<RecordFolder>>& folders);
  // Writes each placement's parent, sort index and expansion into the folder
  // of `context` that has its identifier; unknown folders are skipped, a
  // failed fetch changes nothing. Never throws, never saves.
  static void restoreFolderPlacements(const std::vector<FolderJournal::Placement>& placements,
                                      store::ModelContext& context);
  // The records of `context` whose folder is one of `folderIDs`, in fetch
  // order. No context: `recordNotAttached`; fetch errors pass on.
  static std::vector<std::shared_ptr<Record>> recordsInFolders(const std::set<Uuid>& folderIDs,
                                                               store::ModelContext* context);

  // ---- Directories made and removed below "records" ------------------------

  // mkdir 0700 of a new directory in `parent`; taken: `destinationOccupied`.
  void createDirectory(const std::string& directory, const std::string& parent) const;
  // `createDirectory`, made durable by an fsync of the parent; a directory
  // whose parent could not be synchronized is removed again.
  Identity createDirectoryDurably(const std::string& directory, const std::string& parent) const;
  // Removes a directory a folder operation made when it is still that
  // directory (`sourceChanged` otherwise) and empty. Returns whether the
  // directory is gone; one with entries stays.
  bool removeDirectoryIfEmpty(const std::string& directory, const Identity& identity) const;
  // Removes an emptied directory lying directly in `parent`; missing is
  // nothing to do, one with entries stays.
  void removeDirectoryIfEmpty(const std::string& directory, const std::string& parent) const;
  // Publishes the journal of an operation that made `directory`; when the
  // journal did not reach the disk, the directory is removed again (nothing
  // would ever remove it otherwise) and the failure rethrown.
  void publishJournalOfMadeDirectory(const FolderJournal& journal, const std::string& directory,
                                     const Identity& identity) const;
  // Removes a directory lying in "records" when it still has the identity
  // (`sourceChanged` otherwise) and no entries.
  // Leftovers of interrupted writes in it do not keep it (the record's
  // identifier names them in the log).
  void removeEmptiedRecordDirectory(const std::string& directory, const Identity& identity,
                                    const Uuid& recordID) const;
  // Appends the identities of `path` and, for a directory, of everything
  // below it, in pre-order; a symbolic link or special file:
  // `invalidPlacement`.
  void collectIdentities(const std::string& path, const RecordDirectoryFileStatus& status,
                         std::vector<Journal::Identity>& identities) const;

  // ---- Rollbacks -------------------------------------------------------------

  // The chain from `folderID` ends at the top level without a repeat, every
  // step a known folder; otherwise `inconsistentJournal`.
  static void validateParentChain(const std::optional<Uuid>& folderID, const std::set<Uuid>& folders,
                                  const std::map<Uuid, std::optional<Uuid>>& parents);
  // Every rename reached its new name with its identity (the record file by
  // name alone); otherwise `sourceChanged`.
  void verifyArtifactRenames(const std::vector<ArtifactRename>& renames, const std::string& directory,
                             const std::optional<std::string>& recordFilePath) const;
  // Undoes the renames in reverse order, by identity.
  void rollBackArtifactRenames(const std::vector<ArtifactRename>& renames, const std::string& directory) const;
  // Moves a record journal's directory back to its old path by identity and
  // undoes its artifact renames; the journal itself stays.
  void rollBackRecordDirectory(const Journal& journal) const;
  // Undoes an operation that failed with `cause` while the store still held
  // its old state: the `beforeRollback` hook, the files put back
  // (`rollBackRecordDirectory` or `rollBackFolderFiles`) and the journal
  // removed; then `cause` is rethrown. When any of that fails, the record's
  // or folder's identifier and the error are logged and `rollbackFailed` is
  // thrown, the journal kept for the next launch.
  [[noreturn]] void rollBackFailedOperation(const Journal& journal, std::exception_ptr cause) const;
  [[noreturn]] void rollBackFailedOperation(const FolderJournal& journal, std::exception_ptr cause) const;

  // ---- Record directory steps -------------------------------------------------

  // The record's directory (the standardized parent of its record file),
  // which must lie in `folderDirectory` or, without one, in the directory of
  // the record's folder (links resolved on both sides): otherwise
  // `invalidPlacement`. No record file: `recordNotAttached`.
  FileURL placedDirectory(const Record& record, const std::optional<FileURL>& folderDirectory = std::nullopt) const;
  // The directory of a folder of its model context; "records" for none.
  FileURL directoryURL(const RecordFolder* folder) const;
  // Nothing may move unless the record lies exactly where its paths say: its
  // directory is a real directory directly in `folderDirectory` (a valid
  // place below "records"), every present file lies directly in it (a file
  // may be missing, but what is there is a regular file), and a segment
  // directory lies in its `segmentsDirectoryName` under the record's
  // own identifier and passes the inspection. Otherwise `invalidPlacement`,
  // or the POSIX error of a failed lstat.
  Task<void> checkParticipantPlacement(RecordDirectoryPaths paths, FileURL directoryURL, Uuid recordID,
                                       FileURL folderDirectoryURL) const;
  // The renames that give the files of `oldPaths`, lying in `directory` now,
  // the names of `newPaths`, in slot order; a case-only change passes
  // through a fresh ".record-artifact-case-" name. Reads, changes nothing.
  // Throws `invalidPlacement`, `destinationOccupied` or a POSIX error.
  std::vector<ArtifactRename> planArtifactRenames(const RecordDirectoryPaths& oldPaths,
                                                  const RecordDirectoryPaths& newPaths, const std::string& directory,
                                                  const Uuid& recordID) const;
  // Carries the renames out in `directory`, each by identity and without
  // replacing anything, resuming where an interrupted run stopped. A file in
  // none of its places: `sourceChanged`.
  void applyArtifactRenames(const std::vector<ArtifactRename>& renames, const std::string& directory,
                            const Uuid& recordID) const;
  // Finishes an operation whose new state is saved: checks the directory's
  // identity (`inconsistentJournal`) and the final names, rewrites the record
  // file's front matter, removes the journal and writes the new title, paths
  // and folder into `record` (not saved).
  void recoverRecordJournal(const Journal& journal, Record& record) const;
  // A record of a fresh model context (autosave off) on the container, for a
  // commit apart from the caller's objects; `recordNotFound` when none.
  struct FetchedRecord {
    std::unique_ptr<store::ModelContext> context;
    std::shared_ptr<Record> record;
  };
  FetchedRecord fetchRecord(const Uuid& id) const;

  // ---- Canonical paths ---------------------------------------------------------

  // The directory with its symbolic links resolved (`RecordDirectoryFileSteps::
  // resolvingSymlinks`). Inside `rememberingCanonicalPaths` a directory is
  // resolved once as long as no record or folder of `context` changes.
  FileURL canonicalDirectoryURL(const std::string& directory) const;
  // Inside `rememberingCanonicalPaths`, what the lstat of the directory's
  // resolution saw of it when it is a directory and no link; none
  // otherwise (a caller then looks itself).
  std::optional<RecordDirectoryFileStatus> rememberedDirectoryStatus(const std::string& directory) const;
  // `RecordFileSet::nameLimit` of the directory; inside
  // `rememberingCanonicalPaths` asked once per device for the directories
  // of `rememberedDirectoryStatus`. Throws as `RecordFileSet`.
  long nameLimit(const std::string& directory) const;
  // `directory` itself when it exists, else the nearest ancestor that does.
  std::string existingAncestor(const std::string& directory) const;
  // Runs `body` (a task of the caller's) with canonical paths remembered:
  // the launch reconciliation resolves the records directory and each
  // folder's directory for every record it settles. Only the code of the
  // calling task sees the memory, never a command that runs meanwhile.
  // The memory holds the directories of folders and the names in the
  // journal directory as well.
  Task<void> rememberingCanonicalPaths(store::ModelContext& context, std::function<Task<void>()> body) const;
  // `directoryURL`, computed once per folder inside
  // `rememberingCanonicalPaths`.
  FileURL rememberedDirectoryURL(const RecordFolder* folder) const;
  // The journal store's `loadJournal` and `pendingFolderJournal`; inside
  // `rememberingCanonicalPaths` a journal that one listing of the journal
  // directory does not name is not looked for.
  std::optional<Journal> loadJournal(const Uuid& recordID) const;
  std::optional<FolderJournal> pendingFolderJournal(const Uuid& recordID) const;

  // ---- Leftovers of interrupted durable writes ----------------------------------

  // Removes the leftovers (`DurableDirectoryOperations::
  // removeInterruptedWriteLeftovers`) in the journal directory and in the
  // record's directory, when that lies in "records" and the launch sweep has
  // not cleared that directory already. Never throws.
  void removeInterruptedWriteLeftovers(const Record& record) const noexcept;
  // The launch sweep: the journal directory and the directory of every
  // record the store holds. The store is read on the main actor, the
  // directories are swept off it; the caller holds `folderCommands`, so no
  // record operation starts meanwhile. Never throws.
  Task<void> removeInterruptedWriteLeftoversOfLibrary() const;

  // ---- Folder journal steps and recovery -----------------------------------------

  // Writes the folder's binding in a fresh context; `recordNotFound` when the
  // store has no such folder.
  void saveFolderBinding(const Uuid& folderID, const std::string& directoryName) const;
  // Puts the directories of a published folder journal back to the old state.
  void rollBackFolderFiles(const FolderJournal& journal) const;
  // Checks that the new state is on disk, finishes the participants' record
  // files and removes the journal.
  void completeFolderJournal(const FolderJournal& journal) const;
  // One side of a folder journal laid over the stored folders must form a
  // coherent tree whose directories are the journal's paths, all inside
  // "records"; otherwise `inconsistentJournal` or a placement error.
  void verifyFolderJournalSide(const FolderJournal& journal, const std::vector<std::shared_ptr<RecordFolder>>& folders,
                               bool newSide) const;
  static bool participantMatchesStore(const FolderJournal::Participant& participant,
                                      const std::vector<std::shared_ptr<Record>>& records, bool newSide);
  // Completes the operation (true) when the store holds the new side, rolls
  // it back and removes the journal (false) when it holds only the old side;
  // neither: `UnmatchedFolderJournalError` (an `inconsistentJournal`), and
  // the journal stays.
  bool recoverFolderOperation(const FolderJournal& journal);

private:
  // The families of steps read the configuration below.
  friend class RecordDirectoryCoordinator::StepsFamily;
  friend class RecordDirectoryCoordinator::MigrationSteps;
  friend class RecordDirectoryCoordinator::PlacementSteps;
  friend class RecordDirectoryCoordinator::RelocationSteps;
  friend class RecordDirectoryCoordinator::FolderSteps;
  friend class RecordDirectoryCoordinator::DeletionSteps;

  // `loadFolderTree`, built again only when the folders of `context` (their
  // objects and parents) differ from the last call's: every record that a
  // launch settles asks for its folder's directory.
  const RecordFolderTree& folderTreeOf(store::ModelContext* context) const;
  // The names in the journal directory, listed once while no journal
  // changes; none outside `rememberingCanonicalPaths` or when the directory
  // could not be read (the store then reports why). `absent` tells that
  // the journal directory does not exist.
  const std::unordered_set<std::string>* rememberedJournalNames(bool& absent) const;
  // A record directory the launch sweep is to clear, and the owner its
  // log lines name.
  struct LeftoverDirectory {
    std::string path;
    std::string owner;
  };
  struct LibraryLeftoverSweep {
    bool journalDirectoryComplete = false;
    std::vector<Identity> clearedDirectories;
  };
  // The record directories of the launch sweep, read through a context of
  // its own, so on any thread; none when the store cannot be read.
  std::vector<LeftoverDirectory> libraryRecordDirectories() const noexcept;
  // The file work of the launch sweep; any thread, touches no store.
  LibraryLeftoverSweep sweepLibraryLeftovers(const std::vector<LeftoverDirectory>& directories) const noexcept;
  // The one body of both `rollBackFailedOperation`s; `subject` is "record"
  // or "folder".
  [[noreturn]] void rollBackFailedOperation(std::string_view subject, const Uuid& id, const FileURL& journalURL,
                                            const std::function<void()>& restoreFiles, std::exception_ptr cause) const;

  // Constant after construction.
  store::ModelContainer& modelContainer_;
  const std::shared_ptr<RecordArtifactTransactionCoordinator> transactionCoordinator_;
  const std::shared_ptr<RecordMetadataSaving> metadataSaverOwner_;
  const std::shared_ptr<RecordMarkdownRelocating> markdownUpdaterOwner_;
  const std::shared_ptr<RecordItemTrashing> trashItemOwner_;
  const std::shared_ptr<SegmentDirectoryInspecting> inspectSegmentDirectoryOwner_;
  const std::shared_ptr<ProgressJournalOwnerReading> progressJournalReaderOwner_;
  RecordMetadataSaving& metadataSaver_;
  RecordMarkdownRelocating& markdownUpdater_;
  RecordItemTrashing& trashItem_;
  const Hooks hooks_;
  const std::shared_ptr<RecordMaterialsBackingUp> transitionBackup_;
  SegmentDirectoryInspecting& inspectSegmentDirectory_;
  ProgressJournalOwnerReading& progressJournalOwner_;
  const DurableDirectoryOperations& operations_;
  const RecordDirectoryPlacementRules& placement_;
  const RecordDirectoryJournalStore& journals_;
  const RecordDirectoryFileSteps& fileSystem_;
  const FileURL& recordsDirectory_;
  const FileURL& journalDirectory_;

  // The last tree `folderTreeOf` built and what it was built from; it keeps
  // its folder objects alive, so an equal key means the same folders. While
  // the context's folder generation stands still, the folders are not even
  // fetched again.
  struct FolderTreeCache {
    store::ModelContext* context = nullptr;
    std::uint64_t generation = 0;
    std::vector<std::pair<const RecordFolder*, std::optional<Uuid>>> folders;
    std::unique_ptr<RecordFolderTree> tree;
  };
  mutable FolderTreeCache folderTreeCache_;

  // Set once a sweep of the journal directory removed every leftover it
  // found: later leftovers there are this process's own, which a sweep never
  // removes, so the directory is not listed again.
  mutable bool journalDirectorySwept_ = false;
  // The record directories, by device and inode, of which the launch sweep
  // removed every leftover it found. A move keeps a directory's identity
  // and its contents, and no later write of this process leaves a leftover
  // that a sweep would take, so a record settled in one of them is not
  // listed again. Main actor.
  mutable std::set<std::pair<std::uint64_t, std::uint64_t>> clearedRecordDirectories_;
};

// What every family of steps holds: the shared steps and their
// configuration, which the coordinator keeps alive longer than any family.
class RecordDirectoryCoordinator::StepsFamily {
public:
  using Journal = record_directory::Journal;
  using FolderJournal = record_directory::FolderJournal;
  using ArtifactRename = record_directory::ArtifactRename;
  using Identity = DurableDirectoryOperations::Identity;
  using RecordJournalListing = RecordDirectoryJournalStore::RecordJournalListing;

  StepsFamily(const StepsFamily&) = delete;
  StepsFamily& operator=(const StepsFamily&) = delete;

protected:
  explicit StepsFamily(Steps& steps);
  ~StepsFamily() = default;

  Steps& steps_;
  store::ModelContainer& modelContainer_;
  const std::shared_ptr<RecordArtifactTransactionCoordinator>& transactionCoordinator_;
  RecordMetadataSaving& metadataSaver_;
  RecordItemTrashing& trashItem_;
  const Hooks& hooks_;
  const std::shared_ptr<RecordMaterialsBackingUp>& transitionBackup_;
  SegmentDirectoryInspecting& inspectSegmentDirectory_;
  ProgressJournalOwnerReading& progressJournalOwner_;
  const DurableDirectoryOperations& operations_;
  const RecordDirectoryPlacementRules& placement_;
  const RecordDirectoryJournalStore& journals_;
  const RecordDirectoryFileSteps& fileSystem_;
  const FileURL& recordsDirectory_;
  const FileURL& journalDirectory_;
};

}  // namespace korvello
