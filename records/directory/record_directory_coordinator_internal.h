// The inside of the record directory coordinator, for its own source and test
// files only: the shared error helpers and `RecordDirectoryCoordinator::Steps`,
// which holds the coordinator's constant configuration and every step its
// operations are built from:
//
// - the model helpers on the store;
// - the directories an operation makes and removes below "records";
// - the record directory steps (placement, validation, artifact renames,
//   journal completion, commits in a fresh context) and the rollbacks of a
//   record's directory move by identity;
// - the journaled record rename, the legacy-placement checks, the legacy-name
//   migration and the settlement of a record's pending journal;
// - the settlement of committed trash journals, the trash of a record and
//   the deletion of a folder tree;
// - the migration of a flat record by a verified copy;
// - the removal of what interrupted durable writes left behind;
// - the folder binding, the record relocation, the folder journal steps and
//   their recovery.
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
#include <vector>

#include "core/concurrency/task.h"
#include "core/uuid.h"
#include "records/directory/durable_directory_operations.h"
#include "records/directory/record_directory_coordinator.h"
#include "records/directory/record_directory_coordinator_error.h"
#include "records/directory/record_directory_file_system.h"
#include "records/directory/record_directory_journal_store.h"
#include "records/directory/record_directory_placement_rules.h"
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

[[noreturn]] inline void fail(RecordDirectoryCoordinatorError::Case errorCase, const std::string& detail) {
  throw RecordDirectoryCoordinatorError(errorCase, detail);
}

using Case = RecordDirectoryCoordinatorError::Case;

inline const int& directoryFlags = DurableDirectoryOperations::directoryFlags;
inline const int& fileFlags = DurableDirectoryOperations::fileFlags;
constexpr auto isCanonicalAbsolutePath = &RecordDirectoryPlacementRules::isCanonicalAbsolutePath;
constexpr auto isValidDirectoryComponent = &RecordDirectoryPlacementRules::isValidDirectoryComponent;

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
        std::shared_ptr<RecordArtifactTransactionCoordinator> transactionCoordinator, MetadataSaver metadataSaver,
        MarkdownUpdater markdownUpdater, TrashItem trashItem, Hooks hooks,
        std::shared_ptr<RecordMaterialsBackingUp> transitionBackup, SegmentDirectoryInspection inspectSegmentDirectory,
        ProgressJournalOwner progressJournalOwner, const DurableDirectoryOperations& operations, const RecordDirectoryPlacementRules& placement,
        const RecordDirectoryJournalStore& journals);
  Steps(const Steps&) = delete;
  Steps& operator=(const Steps&) = delete;

  // ---- Configuration -------------------------------------------------------

  store::ModelContainer& modelContainer() const { return modelContainer_; }
  // Standardized.
  const std::string& recordsDirectory() const { return recordsDirectory_; }
  const std::string& journalDirectory() const { return journalDirectory_; }
  const MetadataSaver& metadataSaver() const { return metadataSaver_; }
  const MarkdownUpdater& markdownUpdater() const { return markdownUpdater_; }
  const TrashItem& trashItem() const { return trashItem_; }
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

  // ---- Record directory steps -------------------------------------------------

  // The record's directory (the standardized parent of its record file),
  // which must lie in `folderDirectory` or, without one, in the directory of
  // the record's folder (links resolved on both sides): otherwise
  // `invalidPlacement`. No record file: `recordNotAttached`.
  std::string placedDirectory(const Record& record,
                              const std::optional<std::string>& folderDirectory = std::nullopt) const;
  // The directory of a folder of its model context; "records" for none.
  std::string directoryURL(const RecordFolder* folder) const;
  // Nothing may move unless the record lies exactly where its paths say: its
  // directory is a real directory directly in `folderDirectory` (a valid
  // place below "records"), every present file lies directly in it (a file
  // may be missing, but what is there is a regular file), and a segment
  // directory lies in its `segmentsDirectoryName` under the record's
  // own identifier and passes the inspection. Otherwise `invalidPlacement`,
  // or the POSIX error of a failed lstat.
  Task<void> checkParticipantPlacement(RecordDirectoryPaths paths, std::string directory, Uuid recordID,
                                       std::string folderDirectory) const;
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

  // ---- Record rename, legacy layouts and settlement ---------------------------

  // `RecordDirectoryCoordinator::renameRecordDirectory`.
  Task<void> renameRecordDirectory(std::shared_ptr<Record> record, std::string title, ShouldApply shouldApply);
  // A record of a folder whose directory still lies directly in "records".
  // Files spread over several directories: `invalidPlacement`.
  bool isLegacyFolderPlacement(const Record& record) const;
  // A record whose files lie directly in "records" (all of them, else
  // `invalidPlacement`); a record directory outside its folder's directory
  // is `invalidPlacement` as well.
  bool isFlatPlacement(const Record& record) const;
  // The path with its symbolic links resolved (`RecordDirectoryFileSystem::
  // resolvingSymlinks`). Inside `rememberingCanonicalPaths` a path is
  // resolved once as long as no record or folder of `context` changes.
  std::string canonicalPath(const std::string& path) const;
  // Runs `body` (a task of the caller's) with canonical paths remembered:
  // the launch reconciliation resolves the records directory and each
  // folder's directory for every record it settles. Only the code of the
  // calling task sees the memory, never a command that runs meanwhile.
  Task<void> rememberingCanonicalPaths(store::ModelContext& context, std::function<Task<void>()> body) const;
  // Gives the files of a record that carry other names than its directory's
  // file set those names (backed up as "legacy-names" first), through the
  // record rename with the record's own title. The caller holds the record's
  // transaction.
  Task<void> migrateLegacyNames(std::shared_ptr<Record> record);
  // `RecordDirectoryCoordinator::settleRecord`; says which layout the
  // settled record's files have.
  using SettledLayout = RecordDirectoryCoordinator::SettledLayout;
  Task<SettledLayout> settleRecord(std::shared_ptr<Record> record);

  // ---- Committed deletions ------------------------------------------------------

  // The recording staging area, and its folder of recordings kept for
  // recovery.
  std::string stagingDirectory() const;
  std::string recoveryDirectory() const;
  // True when nothing is at the path any more (a recovery item also when the
  // recovery folder is gone); false when the recorded item is still there
  // (a recovery item or a staged link of the recording staging area must
  // belong to the effective user); anything else at the path:
  // `sourceChanged`.
  bool itemIsGone(const std::string& path, std::uint64_t deviceID, std::uint64_t fileID, bool isDirectory) const;
  // After a committed trash: the emptied segment folder, the emptied record
  // directory and the emptied recovery folder go.
  void removeTrashLeftovers(const Journal& journal) const;
  // Finishes the trash journals of records the store no longer has. A
  // journal whose items are not all gone is logged and kept; the others are
  // still settled. The caller holds `folderCommands`.
  Task<void> settleCommittedTrashJournals();

  // ---- Record trash ---------------------------------------------------------------

  // The items of a new deletion of the record whose directory is
  // `directory`, sorted by path: its stored files (each the file of its slot
  // in the directory's file set), its segment directory, its progress
  // journal when it is the record's, its recording-recovery files and the
  // staged links of its audio. A misplaced or doubled item:
  // `invalidPlacement`; a staged link of another user: `sourceChanged`.
  std::vector<Journal::TrashedItem> trashItems(const RecordDirectoryPaths& paths, const Uuid& recordID,
                                               const std::string& directory) const;
  // One item: pending with its identity, or sourceMissing (identity 0) when
  // nothing is there; the other kind of entry: `invalidPlacement`.
  Journal::TrashedItem trashedItem(const std::string& path, bool isDirectory) const;
  // The progress journal at `path` as an item, when there is one; it must be
  // a regular file that stays the same while it is read and whose checkpoint
  // is the record's, else `invalidPlacement`.
  std::optional<Journal::TrashedItem> progressJournalItem(const std::string& path, const Uuid& recordID) const;
  // A pending trash journal brought up to date with the record before it is
  // continued: the record must still lie where the journal says
  // (`invalidPlacement`) in the directory it recorded (`sourceChanged`);
  // items that appeared since are added and the journal rewritten.
  Task<Journal> refreshedTrashJournal(Journal journal, std::shared_ptr<Record> record);
  // Moves each pending item still in place to the Trash, rewriting the
  // journal after every change of state; returns the journal as last
  // written. A finished item present again: `sourceChanged`.
  Task<Journal> moveItemsToTrash(Journal journal);
  // Deletes the stored record in a fresh context; none: `recordNotFound`.
  void deleteStoredRecord(const Uuid& id) const;
  // The trash of one record (its journal resumed when there is one), its row
  // deleted and the leftovers removed; whether every item reached the Trash.
  // Throws `DeletionFailure` only. The caller holds `folderCommands` and a
  // folder transaction over the record.
  Task<bool> trashRecord(std::shared_ptr<Record> record, std::optional<Uuid> expectedFolderID,
                         store::ModelContext* context);
  // The deletion of a folder tree after the frame's settlements, under a
  // folder transaction over `expectedRecordIDs`; `resumed` tells that an
  // interrupted deletion of the folder was just finished.
  Task<RecordFolderDeletionResult> deleteFolderTree(Uuid folderID, std::set<Uuid> expectedRecordIDs,
                                                    store::ModelContext* context,
                                                    RecordsStillDeletable isStillDeletable, bool resumed);
  // Removes one folder that holds no record (`inconsistentJournal`
  // otherwise) under a delete journal.
  void deleteEmptyFolder(std::shared_ptr<RecordFolder> folder, store::ModelContext& context);

  // ---- Flat record migration ------------------------------------------------------

  // Gives a record whose files lie directly in "records" a directory of its
  // own in its folder's directory, through a journaled, verified copy; the
  // files keep their names. The caller holds the record's transaction.
  Task<void> migrateFlatRecord(std::shared_ptr<Record> record);
  // Where the record's files are, links of their directories resolved.
  std::set<std::string> resolvedFileLocations(const RecordDirectoryPaths& paths) const;
  // Another stored record naming one of these files: `invalidPlacement`.
  void requireExclusiveFileLocations(const Uuid& recordID, const RecordDirectoryPaths& paths) const;
  // The identities of the record's files lying directly in "records" and of
  // its segment directory (inspected first) with everything in it, sorted
  // by path. Anything elsewhere or of another kind: `invalidPlacement`.
  Task<std::vector<Journal::Identity>> legacySourceIdentities(Uuid recordID, RecordDirectoryPaths paths) const;
  // Carries a published migration journal through: the copy (off the main
  // actor), the store's new paths, the live record's, and the completion of
  // the journal. Every error leaves the journal for the next settlement.
  Task<void> performMigrationCopy(Journal journal, std::shared_ptr<Record> record);
  // The copy of the journal's sources into `newDirectory`, create-only and
  // verified; a copy found complete is kept, one that differs is
  // `copyMismatch`. Touches nothing but the file system; any thread.
  void copyMigrationSources(const Journal& journal, const std::string& newDirectory) const;
  // Removes the still empty new directory of a migration that is given up;
  // any failure: `rollbackFailed`.
  void removeEmptyMigrationDestination(const std::string& directory, const Identity& identity) const;
  // lstat of the path shows the identity, else `sourceChanged`.
  void requireIdentity(const std::string& path, std::uint64_t deviceID, std::uint64_t fileID) const;
  // Compared chunk by chunk; read errors are thrown.
  bool filesHaveEqualContents(const std::string& a, const std::string& b) const;

  // ---- Leftovers of interrupted durable writes ----------------------------------

  // Removes the leftovers (`DurableDirectoryOperations::
  // removeInterruptedWriteLeftovers`) in the journal directory and in the
  // record's directory, when that lies in "records". Never throws.
  void removeInterruptedWriteLeftovers(const Record& record) const noexcept;
  // The launch sweep: the journal directory and the directory of every
  // record the store holds. Never throws.
  void removeInterruptedWriteLeftoversOfLibrary() const noexcept;

  // ---- Folder binding and record relocation -------------------------------------

  // `RecordDirectoryCoordinator::ensureFolderBound`.
  Task<void> ensureFolderBound(std::shared_ptr<RecordFolder> folder);
  // The one directory directly in "records" that holds every record of the
  // folder not lying in "records" itself, when no other folder or record
  // claims it; none when there is none. Spread over several:
  // `invalidPlacement`.
  Task<std::optional<std::string>> findAdoptableFolderDirectory(std::shared_ptr<RecordFolder> folder,
                                                                std::vector<std::shared_ptr<Record>> records);
  // Binds the record's folder and brings a record in the legacy placement
  // into the folder's directory.
  Task<void> placeRecordInFolderDirectory(std::shared_ptr<Record> record);
  // Moves the record's directory into the destination folder's directory
  // (none: "records") under a free dated name, journaled. The caller holds a
  // transaction covering the record.
  Task<void> relocateRecord(std::shared_ptr<Record> record, std::shared_ptr<RecordFolder> destination,
                            bool fromLegacyPlacement, bool revealingDestination);
  // `relocateRecord` inside a folder transaction of the record alone, which
  // ends whatever the relocation does.
  Task<void> relocateRecordInTransaction(std::shared_ptr<Record> record, std::shared_ptr<RecordFolder> destination,
                                         bool fromLegacyPlacement, bool revealingDestination);
  void saveRelocation(const Uuid& recordID, const std::optional<Uuid>& folderID, const RecordDirectoryPaths& paths,
                      bool revealingDestination) const;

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

  // ---- Folder creation, rename and move -----------------------------------------------

  // The folder of an earlier creation with the same name, parent and moving
  // record that an interruption left journaled, once its journal is settled:
  // completed, the folder of `context` (the moving record mirrored into it);
  // rolled back or no such journal, none. The caller holds `folderCommands`.
  Task<std::shared_ptr<RecordFolder>> resumeInterruptedCreate(std::string name, std::optional<Uuid> parentID,
                                                              std::shared_ptr<Record> moving,
                                                              store::ModelContext* context);
  // The creation after the pending journals are settled: the moving record's
  // folder is bound and a legacy placement migrated, then the journaled
  // creation runs under the moving record's key. The caller holds
  // `folderCommands`.
  Task<std::shared_ptr<RecordFolder>> createFolder(std::string name, std::optional<Uuid> parentID,
                                                   std::shared_ptr<Record> moving, store::ModelContext* context);
  // Inserts the created folder and applies `newPlacements` (its own entry
  // apart) and the moving record's new paths and folder in a fresh context;
  // a missing parent, folder or record: `recordNotFound`, nothing saved.
  void commitCreatedFolder(const Uuid& folderID, const std::string& name, const std::string& directoryName,
                           const std::optional<Uuid>& parentID, const std::optional<Uuid>& movingRecordID,
                           const std::optional<RecordDirectoryPaths>& newPaths,
                           const std::vector<FolderJournal::Placement>& newPlacements) const;

  // The journal entries of records that travel with a folder's directory
  // from `oldDirectory` to `newDirectory`, each checked where it lies now
  // (folder directories read from `tree`); suspends for the checks.
  Task<std::vector<FolderJournal::Participant>> travellingParticipants(
      const std::vector<std::shared_ptr<Record>>& records, const RecordFolderTree& tree,
      const std::string& oldDirectory, const std::string& newDirectory) const;
  // The rename after the pending journals are settled: binds the folder,
  // then runs the journaled rename under the keys of every record below it.
  Task<void> renameFolder(std::shared_ptr<RecordFolder> folder, std::string name);
  // The journaled rename of the folder's directory and of the stored paths
  // of `records` (every record below the folder); `tree` resolves the
  // parent's directory.
  Task<void> performFolderRename(std::shared_ptr<RecordFolder> folder, std::string name,
                                 std::vector<std::shared_ptr<Record>> records, RecordFolderTree tree);
  // The folder's name and binding and the participants' paths, in a fresh
  // context; a missing folder or record: `recordNotFound`, nothing saved.
  void commitFolderRename(const Uuid& folderID, const std::string& name, const std::string& binding,
                          const std::vector<FolderJournal::Participant>& participants) const;

  // `RecordDirectoryCoordinator::moveFolder`.
  Task<void> moveFolder(Uuid folderID, std::optional<Uuid> parentID, RecordFolderPlacement placement,
                        store::ModelContext* context);
  struct FolderMovePlan {
    std::vector<FolderJournal::Placement> oldPlacements;
    std::vector<FolderJournal::Placement> newPlacements;
  };
  // The placements of every folder the move touches, before and after, each
  // list in identifier order. A `before` or `after` sibling that is not
  // among the destination's children: `invalidPlacement`.
  static FolderMovePlan planFolderMove(const RecordFolder& folder, const std::optional<Uuid>& parentID,
                                       const RecordFolderPlacement& placement, const RecordFolderTree& tree);
  // A change of order alone, in a fresh context; a folder missing there:
  // `recordNotFound`, nothing saved.
  void saveFolderPlacements(const std::vector<FolderJournal::Placement>& placements) const;
  // The journaled change of parent of the folder's directory, with the
  // records below it (`participants`) travelling inside it.
  Task<void> performFolderMove(std::vector<std::shared_ptr<Record>> participants, std::shared_ptr<RecordFolder> folder,
                               std::optional<Uuid> parentID, std::vector<FolderJournal::Placement> oldPlacements,
                               std::vector<FolderJournal::Placement> newPlacements, store::ModelContext* context);
  // The folder's parent and binding, the placements and the participants'
  // paths, in a fresh context; a missing folder, parent, placed folder or
  // record: `recordNotFound`, nothing saved.
  void commitFolderMove(const Uuid& folderID, const std::optional<Uuid>& parentID, const std::string& binding,
                        const std::vector<FolderJournal::Placement>& placements,
                        const std::vector<FolderJournal::Participant>& participants) const;
  // Deletes the stored folder, which must hold no record and no folder
  // (`inconsistentJournal`; missing: `recordNotFound`), and numbers its
  // former siblings 0, 1, 2, ... in display order.
  void removeFolderMetadata(const Uuid& folderID) const;

private:
  // `loadFolderTree`, built again only when the folders of `context` (their
  // objects and parents) differ from the last call's: every record that a
  // launch settles asks for its folder's directory.
  const RecordFolderTree& folderTreeOf(store::ModelContext* context) const;
  // The binding of a folder whose records no directory holds yet.
  void bindFolderToNewDirectory(RecordFolder& folder);
  // The rename steps after the decision to go on.
  void performRename(Record& record, const std::string& title, bool marksManual, const Identity& identity,
                     const std::string& currentDirectory, const std::string& targetParent,
                     const RecordDirectoryPaths& oldPaths);

  // Constant after construction.
  store::ModelContainer& modelContainer_;
  const std::shared_ptr<RecordArtifactTransactionCoordinator> transactionCoordinator_;
  const MetadataSaver metadataSaver_;
  const MarkdownUpdater markdownUpdater_;
  const TrashItem trashItem_;
  const Hooks hooks_;
  const std::shared_ptr<RecordMaterialsBackingUp> transitionBackup_;
  const SegmentDirectoryInspection inspectSegmentDirectory_;
  const ProgressJournalOwner progressJournalOwner_;
  const DurableDirectoryOperations& operations_;
  const RecordDirectoryPlacementRules& placement_;
  const RecordDirectoryJournalStore& journals_;
  RecordDirectoryFileSystem& fileSystem_;
  const std::string& recordsDirectory_;
  const std::string& journalDirectory_;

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
};

}  // namespace korvello
