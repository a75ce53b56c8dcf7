// `RecordDirectoryCoordinator`: the one object that changes the library on
// disk. It renames, moves, migrates and trashes records, creates, binds,
// renames, moves and deletes folders, and keeps the `Record` and
// `RecordFolder` rows and the directories under "records" in agreement
// through journaled, crash-safe steps.
//
// This header holds what every operation is built from:
//
// - the stored properties, the observable `failures` and `activeOperations`,
//   the step hooks and the model helpers on the store;
// - the frame of every entry point (`beginOperation`) and the two entries
//   that serve the meeting-access catalog;
// - the durable file primitives and identity checks (never replace, make
//   every change durable, recognise entries by device and inode);
// - the placement rules of directories below "records";
// - the journal files: create-only publication, rewriting, removal, reading,
//   listing and the structural checks of both kinds of journal;
// - the consistency checks of stored paths and artifact renames, and the
//   rollbacks of a record's directory move by identity;
// - the record directory steps (placement, validation, artifact renames,
//   journal completion, commits in a fresh context), the journaled record
//   rename, the legacy-placement checks, the legacy-name migration and the
//   settlement of a record's pending journal;
// - the record operation gate and the folder command scope, the two frames
//   in which the library changes (the folder-commands key always before
//   record keys), with the settlement of folder and committed trash journals;
// - the record operations (rename, title claim, clearing a failure), the
//   folder journal steps and recovery, the folder binding, the record
//   relocation and the move of a record between folders.
//
// Errors: `RecordDirectoryCoordinatorError` for the cases the steps name, a
// POSIX error as `FileError` carrying the errno (EIO when there is none),
// `JsonError` for an undecodable journal, `AppPaths::OwnedServiceDirectoryError`
// for a misplaced journal directory, `StoreError` from the store.
//
// Paths: every "URL" of the operations is an absolute path string.
// Standardized means core's `standardizedPath` ("." and ".." resolved, no
// symbolic link looked at); "links resolved" goes through the file system's
// `resolvingSymlinks`. Every system call goes through the
// `RecordDirectoryFileSystem` given at construction.
//
// Thread rule: main actor only; the members never suspend except where they
// return a `Task`, and those continue on the main actor whoever awaits them.
// Ownership rule: the model container, the transaction coordinator and the
// file system must outlive the coordinator; create it with `std::make_shared`
// and release it on the main actor. A running operation does not keep the
// coordinator alive: its owner (the composition root) outlives every
// operation it starts.
#pragma once

#include <sys/types.h>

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
#include "core/reserved_names.h"
#include "core/uuid.h"
#include "platform/store/observation.h"
#include "records/record_artifact_transaction_coordinator.h"
#include "records/directory/record_directory_coordinator_error.h"
#include "records/directory/record_directory_coordinator_hooks.h"
#include "records/directory/record_directory_failure_reason.h"
#include "records/record_operation_coordinating.h"
#include "records/directory/record_directory_file_system.h"
#include "records/journals/record_directory_journal.h"
#include "records/files/record_directory_paths.h"
#include "records/files/record_file_service.h"

namespace korvello {

namespace store {
class ModelContainer;
class ModelContext;
}  // namespace store

class Record;
class RecordArtifactTransactionCoordinator;
class RecordFolder;
class RecordFolderTree;

// The data-transition backup as the coordinator needs it (the composition
// root adapts start-up's backup service): saves a record's materials and its
// pending journals under `reason` before a late change of its files.
// Synchronous, throws; called on the main actor.
class RecordMaterialsBackingUp {
public:
  virtual ~RecordMaterialsBackingUp() = default;
  virtual void backUpRecordMaterials(const Record& record, std::string_view reason,
                                     const std::string& journalDirectory) = 0;
};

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

class RecordDirectoryCoordinator final : public RecordOperationCoordinating,
                                         public std::enable_shared_from_this<RecordDirectoryCoordinator> {
public:
  using Journal = record_directory::Journal;
  using FolderJournal = record_directory::FolderJournal;
  using ArtifactRename = record_directory::ArtifactRename;
  using Hooks = RecordDirectoryCoordinatorHooks;

  // Saves a model context (main actor, throws).
  using MetadataSaver = std::function<void(store::ModelContext&)>;
  // Rewrites a record file after its files moved: the file, the new title
  // (none: keep), the new audio path.
  using MarkdownUpdater = std::function<RecordMarkdownRelocationResult(
      const std::string& recordFile, const std::optional<std::string>& title, const std::string& audioFilePath)>;
  // Moves an item to the Trash and returns where it went.
  using TrashItem = std::function<Task<std::string>(std::string path)>;
  // Asked before an operation starts; false while the application ends or an
  // update installation is pending.
  using CanStartOperation = std::function<bool()>;
  // Inspects the screen-capture segment directory `directory` of a record
  // inside `segmentsRoot` (the record directory's
  // `segmentsDirectoryName`): its manifest and that it holds nothing
  // else. Throws when the directory is not a sound one of that record. May
  // run on another executor; the coordinator awaits it on the main actor.
  using SegmentDirectoryInspection =
      std::function<Task<void>(Uuid recordID, std::string segmentsRoot, std::string directory)>;
  // A title rename's condition (automatic titles): asked once, on the main
  // actor, right before the rename would change anything.
  using ShouldApply = std::function<bool()>;

  // The identity of a file or directory: (st_dev, st_ino).
  struct Identity {
    std::uint64_t deviceID = 0;
    std::uint64_t fileID = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
  };

  // Open flags of `synchronizeDirectory`: a directory, and a just-written
  // file that must reach the disk before it is renamed into place.
  static const int directoryFlags;
  static const int fileFlags;

  // The journal directory's name inside "records", and the sub-directory of
  // journal files that name no record or folder.
  static constexpr std::string_view journalDirectoryName = reserved_names::recordDirectoryOperations;
  static constexpr std::string_view rejectedJournalDirectoryName = "rejected";
  // The record directory's sub-directory of segmented-capture segments.
  static constexpr std::string_view segmentsDirectoryName = reserved_names::segmentedCaptureSegments;
  // Beginnings of the temporary names of case-only renames.
  static constexpr std::string_view directoryCasePrefix = ".record-directory-case-";
  static constexpr std::string_view artifactCasePrefix = ".record-artifact-case-";
  // The backup reasons of a late change of a record's files.
  static constexpr std::string_view legacyNamesBackupReason = "legacy-names";
  static constexpr std::string_view legacyPlacementBackupReason = "legacy-placement";

  // Observable properties (`observationRegistrar()`).
  enum Property : std::size_t { kFailures, kActiveOperations };

  RecordDirectoryCoordinator(store::ModelContainer& modelContainer,
                             std::shared_ptr<RecordArtifactTransactionCoordinator> transactionCoordinator,
                             std::string recordsDirectory, MetadataSaver metadataSaver,
                             MarkdownUpdater markdownUpdater, TrashItem trashItem, Hooks hooks,
                             CanStartOperation canStartOperation,
                             std::shared_ptr<RecordMaterialsBackingUp> transitionBackup,
                             std::shared_ptr<RecordDirectoryFileSystem> fileSystem,
                             SegmentDirectoryInspection inspectSegmentDirectory = refusingSegmentDirectories());
  ~RecordDirectoryCoordinator();
  RecordDirectoryCoordinator(const RecordDirectoryCoordinator&) = delete;
  RecordDirectoryCoordinator& operator=(const RecordDirectoryCoordinator&) = delete;

  // ---- Stored properties ---------------------------------------------------

  store::ModelContainer& modelContainer() const { return modelContainer_; }
  std::shared_ptr<RecordArtifactTransactionCoordinator> transactionCoordinator() const override {
    return transactionCoordinator_;
  }
  // Standardized.
  const std::string& recordsDirectory() const { return recordsDirectory_; }
  const std::string& journalDirectory() const { return journalDirectory_; }
  const MetadataSaver& metadataSaver() const { return metadataSaver_; }
  const MarkdownUpdater& markdownUpdater() const { return markdownUpdater_; }
  const TrashItem& trashItem() const { return trashItem_; }
  const Hooks& hooks() const { return hooks_; }
  const CanStartOperation& canStartOperation() const { return canStartOperation_; }
  const std::shared_ptr<RecordMaterialsBackingUp>& transitionBackup() const { return transitionBackup_; }
  RecordDirectoryFileSystem& fileSystem() const { return *fileSystem_; }

  // The inspection of a coordinator built without the segment store (the
  // application passes the store's): a segment directory that is present is
  // refused.
  static SegmentDirectoryInspection refusingSegmentDirectories();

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
  // changed, while `canStartOperation` says no; otherwise the operation
  // counts as active until the returned value ends.
  [[nodiscard]] ActiveOperation beginOperation();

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
  int activeOperations() const;
  store::ObservationRegistrar& observationRegistrar() const { return registrar_; }

  // Stores the reason of `error` for the record, replacing an earlier one.
  void storeFailure(const Uuid& recordID, const std::exception_ptr& error);
  // Removes the record's entry (a successful operation, a cleared failure).
  void removeFailure(const Uuid& recordID);
  void incrementActiveOperations();
  void decrementActiveOperations();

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

  // ---- Durable file primitives and identity checks ---------------------------

  // Never replaces the destination: taken is `destinationOccupied`.
  void renameExclusive(const std::string& source, const std::string& destination) const;
  // open, fsync, close (close's result not examined).
  void synchronizeDirectory(const std::string& path, int flags) const;
  // A real directory (no symbolic link): its identity. Missing (ENOENT,
  // ENOTDIR) or another kind of entry: `inconsistentJournal`; any other
  // failure of lstat: the POSIX error.
  Identity requireDirectory(const std::string& path) const;
  // A regular file's identity; none when missing (ENOENT, ENOTDIR); another
  // kind of entry: `invalidPlacement`.
  std::optional<Identity> regularFileIdentity(const std::string& path) const;
  // Whether the parent lists exactly this last component (case-sensitive,
  // canonically equivalent forms equal). A listing failure is thrown.
  bool nameIsListedExactly(const std::string& path) const;
  bool regularFileExistsWithExactName(const std::string& path) const;
  // Whether lstat succeeds.
  bool itemExists(const std::string& path) const;
  // A directory with the folder journal's parent identity (false when the
  // journal has none or nothing is there).
  bool parentIdentityMatches(const std::string& path, const FolderJournal& journal) const;
  bool participantIdentityMatches(const std::string& path, const FolderJournal::Participant& participant) const;
  bool destinationIdentityMatches(const std::string& path, const Journal& journal) const;
  // Absolute, not "/", no empty, "." or ".." component.
  static bool isCanonicalAbsolutePath(std::string_view path);

  // ---- Placement rules -----------------------------------------------------

  // Non-empty, not "." or "..", no forbidden name character, not a reserved
  // service name in any letter case.
  static bool isValidDirectoryComponent(std::string_view component);
  // A place strictly below "records" with valid components, judged from the
  // path alone: the standardized path, else none.
  std::optional<std::string> lexicalRecordsSubdirectory(const std::string& path) const;
  bool isRecordsDirectoryOrDescendant(const std::string& path) const;
  // Every level a real directory: the standardized path.
  std::string validatedExistingDirectory(const std::string& path) const;
  void validatePlacement(const std::string& path, bool allowingMissing) const;
  // The existing directory of a stored folder.
  std::string folderDirectory(const Uuid& folderID, const RecordFolderTree& tree) const;
  // The directory of a folder in a snapshot of the tree; nothing looked up.
  std::string journaledFolderDirectory(const Uuid& folderID, const std::set<Uuid>& folderIDs,
                                       const std::map<Uuid, std::optional<Uuid>>& parents,
                                       const std::map<Uuid, std::string>& names) const;
  bool placementMatchesFolder(const std::string& recordDirectory, const std::optional<Uuid>& folderID) const;
  // mkdir 0700 of a new directory in `parent`; taken: `destinationOccupied`.
  void createDirectory(const std::string& directory, const std::string& parent) const;
  // Appends the identities of `path` and, for a directory, of everything
  // below it, in pre-order; a symbolic link or special file:
  // `invalidPlacement`.
  void collectIdentities(const std::string& path, const RecordDirectoryFileStatus& status,
                         std::vector<Journal::Identity>& identities) const;

  // ---- Journal files -------------------------------------------------------

  // A record journal that could not be read, found by a listing. It stays on
  // disk and its record counts as pending; `loadJournal(for:)` of the record
  // fails with the same error.
  struct UnreadableRecordJournal {
    Uuid recordID;
    std::string path;
    std::exception_ptr error;
  };
  struct RecordJournalListing {
    std::vector<Journal> journals;  // in journal order
    std::vector<UnreadableRecordJournal> unreadable;
  };

  std::string recordJournalURL(const Uuid& recordID) const;
  std::string folderJournalURL(const Uuid& folderID) const;

  // Durable create-only publication of encoded journal bytes at `fileURL` in
  // the journal directory, created 0700 on first use. A journal of that name
  // is never replaced (`destinationOccupied`, existing bytes kept, no
  // temporary left). Fires `afterJournalPublication` with `identifier` once
  // the file is in place.
  void writeJournalFile(std::string_view bytes, const std::string& fileURL, const Uuid& identifier) const;
  // Publishes a record journal as "<recordID>.json".
  void writeJournal(const Journal& journal) const;
  // Publishes a folder journal as "folder-<folderID>.json".
  void writeFolderJournal(const FolderJournal& journal) const;
  // Replaces the record's existing journal durably; a missing one is
  // `inconsistentJournal` and nothing is created.
  void rewriteJournal(const Journal& journal) const;
  // Whether "<recordID>.json" is a regular file.
  bool journalExists(const Uuid& recordID) const;
  // Durable removal; a missing journal or directory is nothing to do.
  void removeJournal(const std::string& fileURL) const;
  // The record's journal, or none.
  std::optional<Journal> loadJournal(const Uuid& recordID) const;
  Journal loadRecordJournal(const std::string& fileURL) const;
  FolderJournal loadFolderJournal(const std::string& fileURL) const;
  // Every record journal, read one by one: an unreadable one is reported in
  // `unreadable` and the others are still listed.
  RecordJournalListing loadRecordJournals() const;
  // Every folder journal in journal order; an unreadable one fails the whole
  // listing, since its participants are unknown.
  std::vector<FolderJournal> loadFolderJournals() const;
  bool recordJournalIsConsistent(const Journal& journal) const;
  bool folderJournalIsConsistent(const FolderJournal& journal) const;

  // ---- Journal consistency checks and rollbacks ------------------------------

  // The six file paths lie directly in `directory`, the artifact below it.
  bool pathsLie(const RecordDirectoryPaths& paths, const std::string& directory) const;
  using PathPair = std::pair<std::optional<std::string>, std::optional<std::string>>;
  static std::vector<PathPair> filePathPairs(const RecordDirectoryPaths& oldPaths,
                                             const RecordDirectoryPaths& newPaths);
  static bool artifactRenamesAreValid(const std::vector<ArtifactRename>& renames,
                                      const RecordDirectoryPaths& oldPaths, const RecordDirectoryPaths& newPaths);
  // The non-empty rest of `child` below `base`; otherwise `invalidPlacement`.
  static std::string relativePath(const std::string& child, const std::string& base);
  bool participantIsConsistent(const FolderJournal::Participant& participant, const FolderJournal& journal,
                               const std::optional<std::string>& oldFolderDirectory,
                               const std::optional<std::string>& newFolderDirectory) const;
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

  // ---- Record rename -----------------------------------------------------------

  // Gives the record `title` and renames its directory and files to match,
  // journaled: before the journal nothing changes; a failure between the
  // journal and the store's save is rolled back and the journal removed
  // (`rollbackFailed` and the journal kept when that fails too); after the
  // save the journal stays for the settlement. With `shouldApply` (automatic
  // titles) the rename happens only while the record waits for its
  // automatic title and the condition holds; otherwise it returns without
  // change. The caller holds the record's transaction.
  Task<void> renameRecordDirectory(std::shared_ptr<Record> record, std::string title,
                                   ShouldApply shouldApply = {});

  // ---- Legacy layouts and settlement ------------------------------------------------

  // A record of a folder whose directory still lies directly in "records".
  // Files spread over several directories: `invalidPlacement`.
  bool isLegacyFolderPlacement(const Record& record) const;
  // A record whose files lie directly in "records" (all of them, else
  // `invalidPlacement`); a record directory outside its folder's directory
  // is `invalidPlacement` as well.
  bool isFlatPlacement(const Record& record) const;
  // Gives the files of a record that carry other names than its directory's
  // file set those names (backed up as "legacy-names" first), through the
  // record rename with the record's own title. The caller holds the record's
  // transaction.
  Task<void> migrateLegacyNames(std::shared_ptr<Record> record);
  // Brings the record into a settled state before an operation touches its
  // files: its pending journal is completed (the store holds the new state)
  // or rolled back and removed (the old state), a trash journal refuses with
  // `deletionPending`, a journal matching neither state with
  // `inconsistentJournal` (kept); then legacy names are migrated unless the
  // record has a legacy layout. The caller holds the record's transaction.
  Task<void> settleRecord(std::shared_ptr<Record> record);

  // ---- Record operations ----------------------------------------------------------

  // Renames the record through the gate and keeps its entry in `failures`:
  // removed on success, the mapped reason on failure (not for a cancelled
  // automatic title). The gate's own refusal records nothing.
  Task<void> renameRecord(std::shared_ptr<Record> record, std::string title, ShouldApply shouldApply = {});
  // The most of a transcript the claim hands to the title service.
  static constexpr std::size_t claimedTranscriptLimit = 2 * 1024 * 1024;
  // Marks a record that waits for an automatic title as "attempted" and
  // returns the start of its transcript (at most `claimedTranscriptLimit`
  // bytes, cut at a character boundary) when `shouldReadTranscript` still
  // holds; otherwise none. A transcript outside "records":
  // `invalidPlacement`.
  Task<std::optional<std::string>> claimAutomaticTitle(std::shared_ptr<Record> record,
                                                       std::function<bool()> shouldReadTranscript);
  // Removes the record's entry from `failures`, through the gate.
  Task<void> clearFailure(std::shared_ptr<Record> record);

  // ---- Committed deletions ------------------------------------------------------

  // The recording staging area's folder of recordings kept for recovery.
  std::string recoveryDirectory() const;
  // True when nothing is at the path any more (a recovery item also when the
  // recovery folder is gone); false when the recorded item is still there
  // (a recovery item must belong to the effective user); anything else at the
  // path: `sourceChanged`.
  bool itemIsGone(const std::string& path, std::uint64_t deviceID, std::uint64_t fileID, bool isDirectory) const;
  // Removes a directory lying in "records" when it still has the identity
  // (`sourceChanged` otherwise) and no entries.
  void removeEmptiedRecordDirectory(const std::string& directory, const Identity& identity) const;
  // After a committed trash: the emptied segment folder, the emptied record
  // directory and the emptied recovery folder go.
  void removeTrashLeftovers(const Journal& journal) const;
  // Finishes the trash journals of records the store no longer has. A
  // journal whose items are not all gone is logged and kept; the others are
  // still settled. The caller holds `folderCommands`.
  Task<void> settleCommittedTrashJournals();
  // The launch command that runs `settleCommittedTrashJournals` in the
  // folder command scope.
  Task<void> settleCommittedDeletions();

  // ---- Folder binding, record relocation and record moves -------------------------

  // Gives a folder without a directory one: an existing directory that holds
  // all its records in directories of their own is adopted; otherwise a new
  // one is made under its parent's directory through a journaled binding.
  // Records never move here.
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
  // Moves a record into `destination` (none: the top level) as a folder
  // command.
  Task<void> moveRecord(std::shared_ptr<Record> record, std::shared_ptr<RecordFolder> destination,
                        bool revealingDestination);
  Task<void> moveItem(std::shared_ptr<Record> record, std::shared_ptr<RecordFolder> folder,
                      bool expandsDestination) override {
    return moveRecord(std::move(record), std::move(folder), expandsDestination);
  }

  // ---- Folder journal steps ------------------------------------------------------

  // mkdir 0700 of a new directory in `parent` (inside "records"), made
  // durable by an fsync of the parent; a directory whose parent could not be
  // synchronized is removed again. Taken: `destinationOccupied`.
  Identity createDirectoryDurably(const std::string& directory, const std::string& parent) const;
  // Writes the folder's binding in a fresh context; `recordNotFound` when the
  // store has no such folder.
  void saveFolderBinding(const Uuid& folderID, const std::string& directoryName) const;
  // Whether "folder-<id>.json" is a regular file; never creates the journal
  // directory.
  bool folderJournalExists(const Uuid& folderID) const;
  // Removes a directory a folder operation made when it is still that
  // directory (`sourceChanged` otherwise) and empty. Returns whether the
  // directory is gone; one with entries stays.
  bool removeDirectoryIfEmpty(const std::string& directory, const Identity& identity) const;
  // Removes an emptied directory lying directly in `parent`; missing is
  // nothing to do, one with entries stays.
  void removeDirectoryIfEmpty(const std::string& directory, const std::string& parent) const;
  // Puts the directories of a published folder journal back to the old state.
  void rollbackFolderJournal(const FolderJournal& journal) const;
  // Checks that the new state is on disk, finishes the participants' record
  // files and removes the journal.
  void completeFolderJournal(const FolderJournal& journal) const;

  // ---- Folder journal recovery ---------------------------------------------------

  // One side of a folder journal laid over the stored folders must form a
  // coherent tree whose directories are the journal's paths, all inside
  // "records"; otherwise `inconsistentJournal` or a placement error.
  void verifyFolderJournalSide(const FolderJournal& journal,
                               const std::vector<std::shared_ptr<RecordFolder>>& folders, bool newSide) const;
  static bool participantMatchesStore(const FolderJournal::Participant& participant,
                                      const std::vector<std::shared_ptr<Record>>& records, bool newSide);
  // Completes the operation (true) when the store holds the new side, rolls
  // it back and removes the journal (false) when it holds only the old side;
  // neither: `UnmatchedFolderJournalError` (an `inconsistentJournal`), and
  // the journal stays.
  bool recoverFolderOperation(const FolderJournal& journal);
  using FolderCommandTargets = korvello::FolderCommandTargets;
  // Settles every pending folder journal in journal order, each under a
  // folder transaction over its participants. The caller holds
  // `folderCommands`.
  Task<void> settlePendingFolderJournals(FolderCommandTargets targets = {});
  // The first folder journal with a participant of that record, or none.
  std::optional<FolderJournal> pendingFolderJournal(const Uuid& recordID) const;
  // Settles, under `folderCommands`, every folder journal naming the record.
  Task<void> settlePendingFolderJournals(Uuid recordID);

  // ---- Record operation gate and folder command scope -----------------------------

  // Settles everything pending on the record and returns holding its key;
  // the caller ends with `finishRecordTransaction` on every path. When it
  // throws, nothing is held.
  Task<RecordArtifactTransactionCoordinator::Lease> beginRecordOperation(std::shared_ptr<Record> record) override;
  // Runs `body` as a folder command: refused while operations may not start,
  // counted, under `folderCommands` (FIFO) after every pending folder journal
  // is settled; the key is released on every exit.
  using FolderCommandBody = std::function<Task<void>()>;
  Task<void> runFolderCommand(FolderCommandTargets targets, FolderCommandBody body);

private:
  std::optional<std::vector<std::string>> relativeComponents(const std::string& standardized) const;
  bool identityMatches(const std::string& path, std::optional<std::uint64_t> deviceID,
                       std::optional<std::uint64_t> fileID, bool enotdirMeansAbsent) const;
  std::optional<std::string> rejectStrayJournal(const std::string& name) const;
  // The rename steps after the decision to go on.
  // The binding of a folder whose records no directory holds yet.
  void bindFolderToNewDirectory(RecordFolder& folder);
  void performRename(Record& record, const std::string& title, bool marksManual, const Identity& identity,
                     const std::string& currentDirectory, const std::string& targetParent,
                     const RecordDirectoryPaths& oldPaths);

  // Constant after construction.
  store::ModelContainer& modelContainer_;
  const std::shared_ptr<RecordArtifactTransactionCoordinator> transactionCoordinator_;
  const std::string recordsDirectory_;
  const std::string journalDirectory_;
  const MetadataSaver metadataSaver_;
  const MarkdownUpdater markdownUpdater_;
  const TrashItem trashItem_;
  const Hooks hooks_;
  const CanStartOperation canStartOperation_;
  const std::shared_ptr<RecordMaterialsBackingUp> transitionBackup_;
  const std::shared_ptr<RecordDirectoryFileSystem> fileSystem_;
  const SegmentDirectoryInspection inspectSegmentDirectory_;

  // Observed state.
  std::map<Uuid, RecordDirectoryFailureReason> failures_;
  int activeOperations_ = 0;
  mutable store::ObservationRegistrar registrar_;
};

}  // namespace korvello
