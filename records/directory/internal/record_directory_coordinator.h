// `RecordDirectoryCoordinator`: the one object that changes the library on
// disk. It renames, moves, migrates and trashes records, creates, binds,
// renames, moves and deletes folders, and keeps the `Record` and
// `RecordFolder` rows and the directories under "records" in agreement
// through journaled, crash-safe steps.
//
// This header is the records area's own: the rest of the application gets
// the coordinator from `makeRecordDirectory` (record_directory_making.h) and
// reads it through the faces that answers. It holds the record operations,
// the gate every record operation passes and the folder-command frame (the
// folder-commands key always before record keys), the observable `failures`
// and `activeOperations`, and the two entries that serve the meeting-access
// catalog. The coordinator is built from parts of its own, each in
// records/directory/internal/ and owned by it:
//
// - `DurableDirectoryOperations`: the file primitives (never replace, make
//   every change durable, recognise entries by device and inode);
// - `RecordDirectoryPlacementRules`: where record and folder directories may
//   lie below "records";
// - `RecordDirectoryJournalStore`: the journal files and their structural
//   checks;
// - `Steps` (record_directory_coordinator_internal.h, for the coordinator's
//   own files only): the record directory steps and rollbacks, the canonical
//   paths, the leftovers of interrupted writes and the folder journal steps
//   and recovery, shared by the families of steps built on them, each in a
//   header of its own: `MigrationSteps` (a flat record's migration),
//   `PlacementSteps` (the record rename, legacy layouts and settlement),
//   `RelocationSteps` (folder binding and record relocation), `FolderSteps`
//   (folder creation, rename and move) and `DeletionSteps` (committed
//   deletions, record trash and folder deletion).
//
// Errors: `RecordDirectoryCoordinatorError` for the cases the steps name, a
// POSIX error as `FileError` carrying the errno (EIO when there is none),
// `JsonError` for an undecodable journal, `AppPaths::OwnedServiceDirectoryError`
// for a misplaced journal directory, `StoreError` from the store.
//
// Paths: every "URL" of the operations is an absolute path string.
// Standardized means core's `standardizedPath` ("." and ".." resolved, no
// symbolic link looked at); "links resolved" goes through the file system's
// `resolvingSymbolicLinks`. Every system call goes through the
// `DurableFileSystem` given at construction.
//
// Thread rule: main actor only; the members never suspend except where they
// return a `Task`, and those continue on the main actor whoever awaits them.
// Ownership rule: the model container, the transaction coordinator and the
// file system must outlive the coordinator; create it with `std::make_shared`
// and release it on the main actor. A running operation does not keep the
// coordinator alive: its owner (the composition root) outlives every
// operation it starts.
#pragma once

#include <cstddef>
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
#include "core/concurrency/task_handle.h"
#include "core/file_url.h"
#include "core/uuid.h"
#include "platform/store/observation.h"
#include "records/directory/record_deletion_failure.h"
#include "records/directory/record_directory_activity.h"
#include "records/directory/record_directory_coordinator_error.h"
#include "records/directory/record_directory_coordinator_hooks.h"
#include "records/directory/record_directory_failure_reason.h"
#include "records/directory/internal/record_directory_file_steps.h"
#include "records/directory/record_directory_ports.h"
#include "records/directory/record_edit_coordinating.h"
#include "records/directory/record_folder_deletion_result.h"
#include "records/directory/record_library_coordinating.h"
#include "records/directory/record_title_operations.h"
#include "records/files/record_file_service.h"
#include "records/folders/record_folder_placement.h"
#include "records/record_artifact_transaction_coordinator.h"
#include "records/record_materials_backing_up.h"

namespace korvello {

namespace store {
class ModelContainer;
class ModelContext;
}  // namespace store

class DurableDirectoryOperations;
class Record;
class RecordArtifactTransactionCoordinator;
class RecordDirectoryJournalStore;
class RecordDirectoryPlacementRules;
class RecordFolder;

// What a folder command touches; a folder journal whose store shows neither
// side blocks only the commands that name its folder or one of its records.
struct FolderCommandTargets {
  std::set<Uuid> folderIDs;
  std::set<Uuid> recordIDs;
  // Every journal counts as named (a command over the whole library).
  bool everything = false;
};

// A folder journal whose store shows neither of its two states: it stays on
// disk and refuses its folder and participants until it is resolved.
class UnmatchedFolderJournalError final : public RecordDirectoryCoordinatorError {
public:
  explicit UnmatchedFolderJournalError(std::string detail)
      : RecordDirectoryCoordinatorError(Case::inconsistentJournal, std::move(detail)) {}
};

class RecordDirectoryCoordinator final : public RecordLibraryCoordinating,
                                         public RecordEditCoordinating,
                                         public RecordTitleOperations,
                                         public RecordDirectoryActivity,
                                         public std::enable_shared_from_this<RecordDirectoryCoordinator> {
public:
  using Hooks = RecordDirectoryCoordinatorHooks;

  using FolderCommandTargets = korvello::FolderCommandTargets;
  using FolderCommandBody = std::function<Task<void>()>;

  // Observable properties (`observationRegistrar()`).
  enum Property : std::size_t { kFailures, kActiveOperations };

  // Every port is required.
  RecordDirectoryCoordinator(store::ModelContainer& modelContainer,
                             std::shared_ptr<RecordArtifactTransactionCoordinator> transactionCoordinator,
                             FileURL recordsDirectory, std::shared_ptr<RecordMetadataSaving> metadataSaver,
                             std::shared_ptr<RecordMarkdownRelocating> markdownUpdater,
                             std::shared_ptr<RecordItemTrashing> trash, Hooks hooks,
                             std::shared_ptr<const RecordOperationAdmission> operationAdmission,
                             std::shared_ptr<RecordMaterialsBackingUp> transitionBackup,
                             std::shared_ptr<DurableFileSystem> fileSystem,
                             std::shared_ptr<SegmentDirectoryInspecting> inspectSegmentDirectory =
                                 refusingSegmentDirectories(),
                             std::shared_ptr<ProgressJournalOwnerReading> progressJournalOwner =
                                 unreadableProgressJournals());
  ~RecordDirectoryCoordinator();
  RecordDirectoryCoordinator(const RecordDirectoryCoordinator&) = delete;
  RecordDirectoryCoordinator& operator=(const RecordDirectoryCoordinator&) = delete;

  // ---- Stored properties ---------------------------------------------------

  store::ModelContainer& modelContainer() const;
  std::shared_ptr<RecordArtifactTransactionCoordinator> transactionCoordinator() const override {
    return transactionCoordinator_;
  }
  // Standardized.
  const FileURL& recordsDirectory() const;
  const FileURL& journalDirectory() const;
  const Hooks& hooks() const;
  const RecordOperationAdmission& operationAdmission() const { return *operationAdmission_; }
  const std::shared_ptr<RecordMaterialsBackingUp>& transitionBackup() const;

  // The inspection of a coordinator built without the segment store (the
  // application passes the store's): a segment directory that is present is
  // refused.
  static std::shared_ptr<SegmentDirectoryInspecting> refusingSegmentDirectories();
  // The reader of a coordinator built without the progress journal's
  // decoder (the application passes the decoder): a progress journal is
  // never taken for the record's own, so a record that has one is not
  // trashed (`invalidPlacement`).
  static std::shared_ptr<ProgressJournalOwnerReading> unreadableProgressJournals();

  // ---- Entry frame -----------------------------------------------------------

  // One running operation, counted in `activeOperations` from its creation
  // to its end, whichever way the operation leaves.
  class ActiveOperation {
  public:
    explicit ActiveOperation(RecordDirectoryCoordinator& coordinator);
    ~ActiveOperation();
    ActiveOperation(const ActiveOperation&) = delete;
    ActiveOperation& operator=(const ActiveOperation&) = delete;

  private:
    RecordDirectoryCoordinator& coordinator_;
  };

  // The start of every entry point: `CancellationError`, with nothing
  // changed, while the operation admission says no; otherwise the operation
  // counts as active until the returned value ends.
  [[nodiscard]] ActiveOperation beginOperation();
  // Holds every record operation and folder command back, once counted as
  // active, until `work` has ended, whatever its outcome: the launch work on
  // the records directory that no operation may overlap. Before the first
  // operation, on the main actor.
  void holdOperationsUntil(TaskHandle<void> work) override;

  // ---- Meeting access --------------------------------------------------------

  // The records that pending journals name: every record journal, those that
  // cannot be read included, and every participant of a folder journal. No
  // journal directory: none. A listing or folder-journal failure is thrown.
  std::set<Uuid> pendingRecoveryRecordIDs() const;
  // Hands the records whose placement could not be settled at launch to the
  // meeting-access projection of the transaction coordinator (when it has
  // one): they become its failed transitions and, when there are any, their
  // meetings and exports are withdrawn; if that fails, access is closed.
  // Never fails: failures end in the projection's log.
  void refreshMeetingAccess(const std::set<Uuid>& failedTransitions);
  // Installs the coordinator's `pendingRecoveryRecordIDs()` as the pending
  // recovery provider of the transaction coordinator's projection, when it
  // has one. The provider holds the coordinator weakly and answers the empty
  // set once it is gone.
  static void installPendingRecoveryProvider(const std::shared_ptr<RecordDirectoryCoordinator>& coordinator);

  // ---- Failures and active operations --------------------------------------

  // The reason of the last failed operation of each record that has one.
  const std::map<Uuid, RecordDirectoryFailureReason>& failures() const;
  // Directory operations running now.
  int activeOperations() const override;
  store::ObservationRegistrar& observationRegistrar() const { return registrar_; }

  // Stores the reason of `error` for the record, replacing an earlier one.
  void storeFailure(const Uuid& recordID, const std::exception_ptr& error);
  // Removes the record's entry (a successful operation, a cleared failure).
  void removeFailure(const Uuid& recordID);

  // ---- Record operations ----------------------------------------------------------

  // Gives the record `title` and renames its directory and files to match,
  // journaled: before the journal nothing changes; a failure between the
  // journal and the store's save is rolled back and the journal removed
  // (`rollbackFailed` and the journal kept when that fails too); after the
  // save the journal stays for the settlement. With `shouldApply` (automatic
  // titles) the rename happens only while the record waits for its
  // automatic title and the condition holds; otherwise it returns without
  // change. The caller holds the record's transaction.
  Task<void> renameRecordDirectory(std::shared_ptr<Record> record, std::string title,
                                   ShouldApply shouldApply = {}) override;
  // Brings the record into a settled state before an operation touches its
  // files: its pending journal is completed (the store holds the new state)
  // or rolled back and removed (the old state), a trash journal refuses with
  // `deletionPending`, a journal matching neither state with
  // `inconsistentJournal` (kept); then legacy names are migrated unless the
  // record has a legacy layout. The caller holds the record's transaction.
  Task<void> settleRecord(std::shared_ptr<Record> record);
  // Renames the record through the gate and keeps its entry in `failures`:
  // removed on success, the mapped reason on failure (not for a cancelled
  // automatic title). The gate's own refusal records nothing.
  Task<void> renameRecord(std::shared_ptr<Record> record, std::string title, ShouldApply shouldApply = {}) override;
  // The most of a transcript the claim hands to the title service.
  static constexpr std::size_t claimedTranscriptLimit = 2 * 1024 * 1024;
  // Marks a record that waits for an automatic title as "attempted" and
  // returns the start of its transcript (at most `claimedTranscriptLimit`
  // bytes, cut at a character boundary) when `shouldReadTranscript` still
  // holds; otherwise none. A transcript outside "records":
  // `invalidPlacement`.
  Task<std::optional<std::string>> claimAutomaticTitle(std::shared_ptr<Record> record,
                                                       std::function<bool()> shouldReadTranscript) override;
  // Removes the record's entry from `failures`, through the gate.
  Task<void> clearFailure(std::shared_ptr<Record> record) override;
  // Runs `body` as an operation on the record's files: refused with
  // `CancellationError` while operations may not start, counted in
  // `activeOperations`, under the record's transaction once everything
  // pending on it is settled. Success removes the record's entry from
  // `failures`; a failure of the body stores its reason and is rethrown.
  Task<void> performRecordOperation(std::shared_ptr<Record> record, RecordOperationBody body) override;

  // ---- Library operations -----------------------------------------------------------

  // The launch command that finishes, in the folder command scope, the trash
  // journals of records the store no longer has.
  Task<void> settleCommittedDeletions();
  // Gives a folder without a directory one: an existing directory that holds
  // all its records in directories of their own is adopted; otherwise a new
  // one is made under its parent's directory through a journaled binding.
  // Records never move here.
  Task<void> ensureFolderBound(std::shared_ptr<RecordFolder> folder);
  // Moves a record into `destination` (none: the top level) as a folder
  // command.
  Task<void> moveRecord(std::shared_ptr<Record> record, std::shared_ptr<RecordFolder> destination,
                        bool revealingDestination);
  Task<void> moveItem(std::shared_ptr<Record> record, std::shared_ptr<RecordFolder> folder,
                      bool expandsDestination) override {
    return moveRecord(std::move(record), std::move(folder), expandsDestination);
  }

  // Moves the record's files, its segment directory, its progress journal,
  // its recording-recovery files and the staged links of its audio to the
  // Trash one by one under a trash journal, then deletes its row (also from
  // `context`, which must be the record's) and removes what the trash
  // emptied. A folder command over the record. Thrown before anything is
  // trashed: `CancellationError`, the errors of settling pending journals,
  // `recordNotFound` (not in `context`), `branchChanged` (the record is not
  // in `expectedFolderID` any more, or `isStillDeletable` says no). Once
  // trashing began: `DeletionFailure`. A deletion is never rolled back: the
  // next deletion of the record resumes it, and one whose row is gone is
  // finished by `settleCommittedDeletions`. Records nothing in `failures`.
  Task<void> deleteRecord(std::shared_ptr<Record> record, std::optional<Uuid> expectedFolderID,
                          store::ModelContext& context, RecordStillDeletable isStillDeletable) override;

  // ---- Launch reconciliation -------------------------------------------------------

  // Brings the whole library into the layout of today: every folder bound
  // to a directory of its own (parents first), every record in a directory
  // of its own inside its folder's (flat records migrated by a verified copy,
  // records of folders whose directories still lie in "records" moved), and
  // every file carrying its file-set name. Never throws: each record that
  // could not be settled gets its reason in `failures` and is returned. An
  // invalid folder tree marks every record in a folder `validation` and
  // touches nothing; a folder that cannot be bound marks the records
  // directly in it. A library already in that layout is left as it is.
  // Runs one folder or record at a time, holding each key only for that one.
  Task<std::set<Uuid>> reconcilePlacements(std::vector<std::shared_ptr<Record>> records,
                                           std::vector<std::shared_ptr<RecordFolder>> folders);
  // One record of the reconciliation: its folder bound and a legacy folder
  // placement moved, then, through the gate, a flat record migrated and
  // legacy names given their file-set names. A failure after the gate is
  // stored in `failures`; success removes the record's entry.
  Task<void> reconcileRecord(std::shared_ptr<Record> record);
  // `ensureFolderBound` as a folder command of its own.
  Task<void> bindFolder(std::shared_ptr<RecordFolder> folder);
  // Moves a record whose directory still lies directly in "records" into
  // its folder's directory (backed up as "legacy-placement" first), as a
  // folder command.
  Task<void> migrateIntoFolder(std::shared_ptr<Record> record, std::shared_ptr<RecordFolder> folder);

  // ---- Folder commands -------------------------------------------------------------

  // Creates a folder named `name` (already validated) at the end of the
  // children of `parentID` (absent: the top level), with its directory, and
  // moves `moving` into it in the same journaled step; the parent and its
  // ancestors are expanded. An identical creation that an interruption left
  // half done is finished and its folder returned instead of a second one.
  // Returns the folder as an object of `context`. A parent missing from the
  // store: `RecordFolderTreeError::folderNotFound`.
  Task<std::shared_ptr<RecordFolder>> createFolder(std::string name, std::optional<Uuid> parentID,
                                                   std::shared_ptr<Record> moving,
                                                   store::ModelContext& context) override;
  // Gives the folder the new name and its directory a name made from it; the
  // stored paths of every record below it follow, journaled. The same name
  // (compared exactly) changes nothing, not even an unbound folder.
  Task<void> renameFolder(std::shared_ptr<RecordFolder> folder, std::string name) override;
  // Gives the folder another place: among its siblings (the order alone,
  // saved without a journal) or under another parent (its directory and
  // everything below it move, journaled). Siblings are numbered 0, 1, 2, ...
  // in the new order; the new parent and its ancestors are expanded. Not a
  // folder command of its own: the caller runs it inside the folder-command
  // section. Errors: `RecordFolderTreeError::folderNotFound` for an unknown
  // folder or parent, `invalidPlacement` for a parent below the folder or a
  // sibling that is not there, `committedFolderMoveNeedsRecovery` when the
  // store holds the move but its journal could not be completed.
  Task<void> moveFolder(Uuid folderID, std::optional<Uuid> parentID, RecordFolderPlacement placement,
                        store::ModelContext& context);
  // `moveFolder` in a folder-command section of its own; no pending folder
  // journal is settled first.
  Task<void> moveFolderInSection(Uuid folderID, std::optional<Uuid> parentID, RecordFolderPlacement placement,
                                 store::ModelContext& context) override;
  // Deletes the folder and everything below it: every record of the tree
  // goes to the Trash (in identifier order, as `deleteRecord` trashes one),
  // then every folder, deepest first, each under a journal of its own. The
  // records found in the tree must be exactly `expectedRecordIDs` and
  // `isStillDeletable` must agree, else `branchChanged` and nothing changes.
  // Once deleting began it never throws: the result says how many records
  // went and why it stopped. An interrupted deletion of the same folder is
  // finished first. Thrown: `CancellationError`, the errors of settling
  // pending journals, `invalidPlacement` for an invalid folder tree,
  // `RecordFolderTreeError::folderNotFound`, `branchChanged`, store errors.
  Task<RecordFolderDeletionResult> deleteFolder(Uuid folderID, std::set<Uuid> expectedRecordIDs,
                                                store::ModelContext& context,
                                                RecordsStillDeletable isStillDeletable) override;

  // ---- Record operation gate and folder command scope -----------------------------

  // Settles everything pending on the record and returns holding its key;
  // the caller ends with `finishRecordTransaction` on every path. When it
  // throws, nothing is held.
  Task<RecordArtifactTransactionCoordinator::Lease> beginRecordOperation(std::shared_ptr<Record> record) override;
  // Runs `body` as a folder command: refused while operations may not start,
  // counted, under `folderCommands` (FIFO) after every pending folder journal
  // is settled; the key is released on every exit.
  Task<void> runFolderCommand(FolderCommandTargets targets, FolderCommandBody body);
  // The same with a step of the command's own before the settling, which
  // ends the command when it answers true.
  using FolderCommandResumption = std::function<Task<bool>()>;
  Task<void> runFolderCommand(FolderCommandTargets targets, FolderCommandResumption resume, FolderCommandBody body);
  // Settles, under `folderCommands`, every folder journal naming the record.
  Task<void> settlePendingFolderJournals(Uuid recordID);

  // ---- Parts ---------------------------------------------------------------------

  // The coordinator's own parts, for its source and test files: the shared
  // steps and the families of steps built on them, one per kind of
  // operation.
  class Steps;
  class StepsFamily;
  class MigrationSteps;
  class PlacementSteps;
  class RelocationSteps;
  class FolderSteps;
  class DeletionSteps;
  const DurableDirectoryOperations& durableOperations() const { return *durableOperations_; }
  const RecordDirectoryPlacementRules& placementRules() const { return *placementRules_; }
  const RecordDirectoryJournalStore& journalStore() const { return *journalStore_; }
  Steps& steps() const { return *steps_; }
  MigrationSteps& migrationSteps() const { return *migrationSteps_; }
  PlacementSteps& placementSteps() const { return *placementSteps_; }
  RelocationSteps& relocationSteps() const { return *relocationSteps_; }
  FolderSteps& folderSteps() const { return *folderSteps_; }
  DeletionSteps& deletionSteps() const { return *deletionSteps_; }

private:
  // What a settled record's files still are: the layout of today, or one of
  // the two legacy layouts that the folder-level and launch steps move;
  // `untouched` is today's layout of a record that had nothing to settle
  // and that the launch reconciliation did not withdraw from the catalog.
  enum class SettledLayout { current, untouched, legacyFolderPlacement, flat };
  // A record key of the launch reconciliation that goes back in the visit
  // asking for the next record's key, with the operation it still counts;
  // anything else that visits the transaction coordinator first, or a
  // failure, gives it back on its own before (`finishDeferred`). Its record
  // was republished when it was deferred.
  // The visit that asks for a key also takes, without waiting, the free keys
  // of the records the launch settles next (`ahead`); such a record starts
  // without a visit, and the key of the one before it goes back with the
  // next visit (`finished`). They are held only while the launch changes
  // nothing: before anything else, they go back (`giveBackAhead`), so the
  // launch never waits for a key or `folderCommands` while it holds them,
  // and a record it changes is the only one whose key it holds.
  struct DeferredFinish {
    using Lease = RecordArtifactTransactionCoordinator::Lease;
    std::optional<Lease> lease;
    std::unique_ptr<ActiveOperation> active;
    // The records the launch settles, in its order, and the position after
    // the last one asked for.
    std::vector<Uuid> order;
    std::size_t next = 0;
    std::map<Uuid, Lease> ahead;
    std::vector<Lease> finished;
    // Every lease held but the current record's, which goes back.
    std::vector<Lease> takeHeld();
  };
  // Gives back every key of `deferred` (`finishDeferred` with its lease).
  Task<void> finishDeferred(DeferredFinish& deferred);
  // Gives back the keys taken ahead and those of finished records, keeping
  // `deferred.lease`.
  Task<void> giveBackAhead(DeferredFinish& deferred);
  // The records after `recordID` in `deferred.order` whose keys the visit
  // for it takes ahead.
  static std::vector<Uuid> upcomingRecords(DeferredFinish& deferred, const Uuid& recordID);
  // `reconcileRecord`, taking over and leaving behind a deferred finish.
  Task<void> reconcileRecord(std::shared_ptr<Record> record, DeferredFinish* deferred);
  // `beginRecordOperation`, telling where the settled record's files lie;
  // the launch reconciliation's first visit gives back `deferred`. The record
  // is withdrawn from the meeting-access catalog unless `layout` becomes
  // `untouched`: then its key goes back with `releaseRecordTransaction`.
  Task<RecordArtifactTransactionCoordinator::Lease> beginRecordOperation(std::shared_ptr<Record> record,
                                                                         SettledLayout* layout,
                                                                         DeferredFinish* deferred = nullptr);
  // Settles every pending folder journal in journal order, each under a
  // folder transaction over its participants. The caller holds
  // `folderCommands`.
  Task<void> settlePendingFolderJournals(FolderCommandTargets targets);
  // `settlePendingFolderJournals(recordID)`, returning with `folderCommands`
  // still held when it succeeds; on a failure nothing is held.
  Task<RecordArtifactTransactionCoordinator::Lease> settlePendingFolderJournalsKeepingFolderCommands(Uuid recordID);
  void incrementActiveOperations();
  void decrementActiveOperations();
  // Waits for the work of `holdOperationsUntil`, then forgets it. Called only
  // while `heldUntil_` is set, so the usual operation costs no extra frame.
  Task<void> awaitHeldWork();

  // Constant after construction, in the order they are made: each part uses
  // the ones before it.
  const std::shared_ptr<RecordArtifactTransactionCoordinator> transactionCoordinator_;
  const std::shared_ptr<const RecordOperationAdmission> operationAdmission_;
  const std::shared_ptr<DurableFileSystem> fileSystem_;
  const std::unique_ptr<DurableDirectoryOperations> durableOperations_;
  const std::unique_ptr<RecordDirectoryPlacementRules> placementRules_;
  const std::unique_ptr<RecordDirectoryJournalStore> journalStore_;
  const std::unique_ptr<Steps> steps_;
  const std::unique_ptr<MigrationSteps> migrationSteps_;
  const std::unique_ptr<PlacementSteps> placementSteps_;
  const std::unique_ptr<RelocationSteps> relocationSteps_;
  const std::unique_ptr<FolderSteps> folderSteps_;
  const std::unique_ptr<DeletionSteps> deletionSteps_;

  // Observed state.
  std::map<Uuid, RecordDirectoryFailureReason> failures_;
  int activeOperations_ = 0;
  mutable store::ObservationRegistrar registrar_;
  // Main actor only.
  std::optional<TaskHandle<void>> heldUntil_;
};

}  // namespace korvello
