// Folder binding, record relocation and the move of a record between folders.
//
// A relocation moves a record's whole directory to another parent: the
// journal is published before anything moves; up to the store's save a
// failure is rolled back by identity, after it the journal stays for the
// settlement, which completes it.
#include <cerrno>
#include <exception>

#include "core/concurrency/main_actor.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/optional_text.h"
#include "core/text/text.h"
#include "core/time_zone.h"
#include "platform/store/model_context.h"
#include "records/directory/internal/record_directory_coordinator.h"
#include "records/directory/internal/record_directory_coordinator_internal.h"
#include "records/directory/internal/record_directory_coordinator_placement_steps.h"
#include "records/directory/internal/record_directory_coordinator_relocation_steps.h"
#include "records/files/record_file_set.h"
#include "records/folders/record_folder_tree.h"
#include "records/record.h"
#include "records/record_artifact_transaction_coordinator.h"
#include "records/record_folder.h"

namespace korvello {

using namespace record_directory_internal;

RelocationSteps::RelocationSteps(Steps& steps, PlacementSteps& placementSteps)
    : StepsFamily(steps), placementSteps_(placementSteps) {}

namespace {

// An unfiled record gives no ID, so two of these results compare equal when both are unfiled, and
// an unfiled record differs from any real folder's ID.
std::optional<Uuid> relocationFolderIDOf(const Record& record) {
  if (auto folder = record.folder()) return folder->id();
  return std::nullopt;
}

}  // namespace

// Returns at once for a folder that is already bound or has no model context. Otherwise it opens
// one transaction over the folder's records and either adopts the directory they already share or
// makes a new one.
Task<void> RelocationSteps::ensureFolderBound(std::shared_ptr<RecordFolder> folder) {
  co_await hopTo(MainActor::executor());
  if (folder->artifactDirectoryName() || folder->modelContext() == nullptr) co_return;
  auto records = steps_.fetchRecords(folder->id(), folder->modelContext());
  std::vector<Uuid> ids;
  for (const auto& record : records) ids.push_back(record->id());
  const auto transactions = transactionCoordinator_;
  auto transaction = co_await transactions->beginFolderTransaction(ids);
  co_await hopTo(MainActor::executor());
  // C++ allows no `co_await` inside a catch handler, so the exception is parked here, the
  // transaction is finished on both paths, and only then is the error thrown again.
  std::exception_ptr error;
  try {
    if (transitionBackup_) {
      for (const auto& record : records) {
        transitionBackup_->backUpRecordMaterials(*record, Steps::legacyPlacementBackupReason, journalDirectory_, std::nullopt);
      }
    }
    std::optional<std::string> adopted = co_await findAdoptableFolderDirectory(folder, records);
    co_await hopTo(MainActor::executor());
    if (adopted) {
      const std::string name = lastPathComponent(*adopted);
      // Adoption moves nothing on disk, so it needs no journal. The store is written before the
      // caller's object: if the save throws, the folder still looks unbound and a later call tries
      // again.
      steps_.saveFolderBinding(folder->id(), name);
      folder->setArtifactDirectoryName(name);
    } else {
      bindFolderToNewDirectory(*folder);
    }
  } catch (...) {
    error = std::current_exception();
  }
  co_await transactions->finishFolderTransaction(std::move(transaction));
  co_await hopTo(MainActor::executor());
  if (error) std::rethrow_exception(error);
}

// Works in two passes: the folder's own records propose the directory, then the stored folders and
// records are searched for another claim on it. For example, records in "records/Work/a" and
// "records/Work/b" both propose "records/Work", which the set keeps once.
Task<std::optional<std::string>> RelocationSteps::findAdoptableFolderDirectory(std::shared_ptr<RecordFolder> folder,
                                                                               std::vector<std::shared_ptr<Record>> records) {
  co_await hopTo(MainActor::executor());
  // Paths are compared as text below, so the root and the record directories are both resolved
  // first; a symlink in only one of them would make equal places look different.
  const std::string root = fileSystem_.resolvingSymlinks(recordsDirectory_);
  std::set<std::string> candidates;
  for (const auto& record : records) {
    std::optional<std::string> recordFile = fileSystemPathOf(record->recordFilePath());
    if (!isPresent(recordFile)) continue;
    const std::string directory =
        fileSystem_.resolvingSymlinks(FileURL::file(standardizedPath(*recordFile)).deletingLastPathComponent());
    const std::string candidate = parentPath(directory);
    // A file directly in "records", or a record directory directly in it, proposes nothing. What
    // remains must be exactly one level down: "records/A/B/rec" proposes "records/A/B", whose
    // parent is "records/A", and is refused by the next check.
    if (directory == root || candidate == root) continue;
    if (parentPath(candidate) != root) fail(Case::invalidPlacement, candidate + " does not lie in " + root);
    // Also catches a reserved service name in any letter case.
    if (!isValidDirectoryComponent(lastPathComponent(candidate))) fail(Case::invalidPlacement, candidate);
    operations_.requireDirectory(candidate);
    co_await steps_.checkParticipantPlacement(RecordDirectoryPaths(*record), FileURL::directory(directory), record->id(),
                                              FileURL::directory(candidate));
    co_await hopTo(MainActor::executor());
    candidates.insert(candidate);
  }
  if (candidates.size() > 1) {
    fail(Case::invalidPlacement, "the records of folder " + folder->id().uuidString() + " lie in several directories");
  }
  // With no proposal the caller makes a new directory.
  if (candidates.empty()) co_return std::nullopt;
  const std::string candidate = *candidates.begin();

  // A context of its own reads what the store holds, apart from the caller's context; with
  // autosave off this search writes nothing.
  store::ModelContext context(modelContainer_);
  context.setAutosaveEnabled(false);
  for (const auto& other : context.fetch<RecordFolder>()) {
    if (other->id() == folder->id()) continue;
    if (auto name = other->artifactDirectoryName()) {
      if (fileSystem_.resolvingSymlinks(recordsDirectory_.appending(*name, true)) == candidate) {
        fail(Case::invalidPlacement, candidate + " is bound to folder " + other->id().uuidString());
      }
    }
  }
  for (const auto& record : context.fetch<Record>()) {
    // Unfiled records are checked too, as their missing ID differs from the folder's.
    if (relocationFolderIDOf(*record) == folder->id()) continue;
    // Looks at each present file rather than the main one alone, so a single stray file of a
    // foreign record is enough to refuse. The candidate is compared with the file's grandparent:
    // "records/Work/rec/file" gives "records/Work".
    for (const std::string& file : RecordDirectoryPaths(*record).presentFilePaths()) {
      const FileURL recordDirectory = FileURL::file(standardizedPath(file)).deletingLastPathComponent();
      if (fileSystem_.resolvingSymlinks(recordDirectory.deletingLastPathComponent()) == candidate) {
        fail(Case::invalidPlacement, candidate + " holds record " + record->id().uuidString());
      }
    }
  }
  co_return candidate;
}

// The directory is made first, because the journal records its identity. Then come the journal,
// the store, the caller's object and, last, the removal of the journal.
void RelocationSteps::bindFolderToNewDirectory(RecordFolder& folder) {
  const Uuid id = folder.id();
  const RecordFolderTree tree = steps_.loadFolderTree(folder.modelContext());
  std::string parent;
  // A subfolder's directory goes inside its parent folder's directory, a top-level folder's
  // directly into "records". In both cases the binding saved below is just the last path
  // component.
  if (auto parentID = folder.parentID()) {
    parent = placement_.folderDirectory(*parentID, tree).fileSystemPath();
  } else {
    operations_.requireDirectory(recordsDirectory_.fileSystemPath());
    parent = recordsDirectory_.fileSystemPath();
  }
  const std::string directory =
      standardizedPath(uniqueFolderDirectoryURL(fileSystem_, folder.name(), parent, std::nullopt).fileSystemPath());
  const Identity identity = steps_.createDirectoryDurably(directory, parent);

  FolderJournal journal;
  journal.version = FolderJournal::writtenVersion;
  journal.operation = FolderJournal::Operation::bind;
  journal.folderID = id;
  // A binding leaves the folder's name, parent and placement as they were, so the old and new
  // values are set alike; the new binding is what changes.
  journal.oldFolderExists = journal.newFolderExists = true;
  journal.oldName = journal.newName = folder.name();
  journal.newBinding = lastPathComponent(directory);
  journal.newParentPath = directory;
  journal.parentDeviceID = identity.deviceID;
  journal.parentFileID = identity.fileID;
  journal.oldParentID = journal.newParentID = folder.parentID();
  journal.oldPlacements = journal.newPlacements = std::vector{Steps::placement(folder)};

  steps_.publishJournalOfMadeDirectory(journal, directory, identity);

  try {
    // Nothing moves between these two hooks, since the directory already exists. Both stand inside
    // the try, so an exception from either is rolled back like a failed save.
    hooks_.afterJournal(id);
    hooks_.afterMove(id);
    steps_.saveFolderBinding(id, *journal.newBinding);
    folder.setArtifactDirectoryName(*journal.newBinding);
  } catch (...) {
    steps_.rollBackFailedOperation(journal, std::current_exception());
  }
  // Outside the try on purpose: the binding is committed by now, so a failure here must leave the
  // journal in place instead of undoing the directory.
  hooks_.afterMetadataSave(id);
  journals_.removeJournal(journals_.folderJournalURL(id));
}

// Does nothing for an unfiled record. The folder is bound first because the relocation needs its
// directory as the target. Adoption skips records lying directly in "records", so even a bound
// folder can have a record that still needs moving.
Task<void> RelocationSteps::placeRecordInFolderDirectory(std::shared_ptr<Record> record) {
  co_await hopTo(MainActor::executor());
  std::shared_ptr<RecordFolder> folder = record->folder();
  if (!folder) co_return;
  co_await ensureFolderBound(folder);
  co_await hopTo(MainActor::executor());
  if (!placementSteps_.isLegacyFolderPlacement(*record)) co_return;
  // The destination is the record's current folder, so the legacy flag must be true; without it
  // `relocateRecord` would see equal folders and return without moving anything.
  co_await relocateRecordInTransaction(record, folder, true, false);
}

Task<void> RelocationSteps::relocateRecordInTransaction(std::shared_ptr<Record> record, std::shared_ptr<RecordFolder> destination,
                                                        bool fromLegacyPlacement, bool revealingDestination) {
  const auto transactions = transactionCoordinator_;
  const std::vector<Uuid> ids(1, record->id());
  auto transaction = co_await transactions->beginFolderTransaction(ids);
  co_await hopTo(MainActor::executor());
  std::exception_ptr error;
  try {
    co_await relocateRecord(record, destination, fromLegacyPlacement, revealingDestination);
  } catch (...) {
    error = std::current_exception();
  }
  co_await transactions->finishFolderTransaction(std::move(transaction));
  co_await hopTo(MainActor::executor());
  if (error) std::rethrow_exception(error);
}

// Checks and plans first, then writes the journal, moves the directory, renames the files in it,
// commits to the store and finally updates the caller's record. Keep that order: rollback and
// settlement both depend on it.
Task<void> RelocationSteps::relocateRecord(std::shared_ptr<Record> record, std::shared_ptr<RecordFolder> destination,
                                           bool fromLegacyPlacement, bool revealingDestination) {
  co_await hopTo(MainActor::executor());
  const Uuid recordID = record->id();
  if (fromLegacyPlacement && transitionBackup_) {
    transitionBackup_->backUpRecordMaterials(*record, Steps::legacyPlacementBackupReason, journalDirectory_, std::nullopt);
  }
  // Settling can finish an earlier operation on this record, so the folder, paths and date used
  // below are read only after it.
  co_await placementSteps_.settleRecord(record);
  co_await hopTo(MainActor::executor());

  const std::optional<Uuid> currentFolderID = relocationFolderIDOf(*record);
  const std::optional<Uuid> destinationID = destination ? std::optional(destination->id()) : std::nullopt;
  std::optional<FileURL> expectedParent;
  // In a legacy move the record already belongs to the destination and only its directory is in
  // the wrong place, so the folder comparison is skipped. In an ordinary move equal folders,
  // including none and none, end the call, and the destination is not expanded either.
  if (fromLegacyPlacement) {
    expectedParent = recordsDirectory_;
  } else if (currentFolderID == destinationID) {
    co_return;
  }
  const std::string currentDirectory = steps_.placedDirectory(*record, expectedParent).fileSystemPath();
  const std::string sourceParent =
      fromLegacyPlacement ? recordsDirectory_.fileSystemPath() : steps_.directoryURL(record->folder().get()).fileSystemPath();
  const RecordDirectoryPaths oldPaths(*record);
  co_await steps_.checkParticipantPlacement(oldPaths, FileURL::directory(currentDirectory), recordID,
                                            FileURL::directory(sourceParent));
  co_await hopTo(MainActor::executor());

  const FileURL destinationParentURL = steps_.directoryURL(destination.get());
  const std::string& destinationParent = destinationParentURL.fileSystemPath();
  const std::string dayText = RecordFileSet::datePrefix(currentDirectory, record->date(), TimeZone::current());
  const std::string title = text::normalizedNFC(record->title());
  std::string newDirectory;
  // The first try has no suffix, the next ones "-2", "-3" and so on. If the plain name and "-2"
  // are taken, the result ends in "-3".
  for (long n = 1;; ++n) {
    const std::string suffix = n == 1 ? std::string() : "-" + std::to_string(n);
    const std::string name = RecordFileSet::recordDirectoryName(dayText, title, suffix, fileSystem_.nameLimit(FileURL::directory(destinationParent)));
    const std::string candidate = standardizedPath(destinationParentURL.appending(name, true).fileSystemPath());
    // `lstat` does not follow links, so even a dangling symlink counts as a taken name. Only
    // ENOENT means free; another error is thrown, as it says nothing about whether the name is in
    // use.
    auto status = fileSystem_.lstat(FileURL::directory(candidate));
    if (!status) {
      if (status.error() == ENOENT) {
        newDirectory = candidate;
        break;
      }
      throwPOSIXError("lstat", candidate, status.error());
    }
  }
  const RecordDirectoryPaths newPaths =
      oldPaths.rebased(currentDirectory, newDirectory, fileSystem_.durableFileSystem())
          .relocated(newDirectory, fileSystem_.nameLimit(FileURL::directory(destinationParent)));
  // Taken before the move. A rename keeps a directory's device and file ID, so the journal can
  // recognise it under the old path or the new one.
  const Identity identity = operations_.requireDirectory(currentDirectory);
  // Planned where the files lie now, but applied in the new directory once it has moved.
  const std::vector<ArtifactRename> renames = steps_.planArtifactRenames(oldPaths, newPaths, currentDirectory, recordID);

  Journal journal;
  journal.version = Journal::moveVersion;
  journal.operation = Journal::Operation::move;
  journal.recordID = recordID;
  journal.oldTitle = journal.newTitle = record->title();
  journal.oldDirectoryPath = FileURL::directory(currentDirectory);
  journal.newDirectoryPath = FileURL::directory(newDirectory);
  journal.oldPaths = oldPaths;
  journal.newPaths = newPaths;
  journal.oldFolderID = currentFolderID;
  journal.newFolderID = destinationID;
  journal.destinationDeviceID = identity.deviceID;
  journal.destinationFileID = identity.fileID;
  journal.artifactRenames = renames;
  // Stands before the try: if writing the journal fails, nothing has moved and there is nothing to
  // roll back.
  journals_.writeJournal(journal);

  try {
    hooks_.beforeMove(recordID);
    // The free name was found earlier and may have been taken since, so the rename must refuse an
    // existing target rather than replace it.
    operations_.renameExclusive(currentDirectory, newDirectory);
    steps_.applyArtifactRenames(renames, newDirectory, recordID);
    // The rename changes the entries of both parents, so both are synced before the store is told
    // of the new paths; a shared parent is synced once.
    operations_.synchronizeDirectory(parentPath(currentDirectory), Synchronized::directory);
    if (standardizedPath(destinationParent) != parentPath(currentDirectory)) {
      operations_.synchronizeDirectory(standardizedPath(destinationParent), Synchronized::directory);
    }
    // The commit point, kept last in the try so that an earlier failure finds the store still
    // holding the old paths.
    saveRelocation(recordID, destinationID, newPaths, revealingDestination);
  } catch (...) {
    // This call has to leave by throwing. If it returned, the lines below would give the caller's
    // record paths that were just rolled back.
    steps_.rollBackFailedOperation(journal, std::current_exception());
  }

  // The caller's objects change only after the commit, so a failed move leaves them as they were.
  // The folders to expand are loaded through the destination's own context, repeating there what
  // `saveRelocation` stored.
  Steps::applyTitleAndPaths(record->title(), newPaths, *record);
  record->setFolder(destination);
  if (revealingDestination && destination && destination->modelContext() != nullptr) {
    const RecordFolderTree tree = steps_.loadFolderTree(destination->modelContext());
    for (const auto& folder : tree.folderPath(destination->id())) folder->setIsExpanded(true);
  }
  hooks_.afterMetadataSave(recordID);
  steps_.recoverRecordJournal(journal, *record);
}

// Commits paths, folder and expansion together in a fresh context, so unsaved edits in the
// caller's context are not written along with them. A record or folder no longer in the store
// throws, which makes `relocateRecord` move the files back.
void RelocationSteps::saveRelocation(const Uuid& recordID, const std::optional<Uuid>& folderID, const RecordDirectoryPaths& paths,
                                     bool revealingDestination) const {
  store::ModelContext context(modelContainer_);
  context.setAutosaveEnabled(false);
  std::shared_ptr<Record> record = context.fetchByID<Record>(recordID);
  if (!record) fail(Case::recordNotFound, "record " + recordID.uuidString());
  std::shared_ptr<RecordFolder> folder;
  std::vector<std::shared_ptr<RecordFolder>> folders;
  if (folderID) {
    // All folders are fetched, not just the one wanted, because expanding the path to it needs the
    // whole tree.
    folders = context.fetch<RecordFolder>();
    for (const auto& candidate : folders) {
      if (candidate->id() == *folderID) folder = candidate;
    }
    if (!folder) fail(Case::recordNotFound, "folder " + folderID->uuidString());
  }
  Steps::applyTitleAndPaths(record->title(), paths, *record);
  record->setFolder(folder);
  if (revealingDestination && folder) {
    for (const auto& step : RecordFolderTree(folders).folderPath(*folderID)) step->setIsExpanded(true);
  }
  metadataSaver_.saveMetadata(context);
}

// Names the record, its present folder and the destination as the command's targets, then runs the
// steps as one folder command. No destination means a move out of folders into "records".
Task<void> RecordDirectoryCoordinator::moveRecord(std::shared_ptr<Record> record,
                                                  std::shared_ptr<RecordFolder> destination,
                                                  bool revealingDestination) {
  co_await hopTo(MainActor::executor());
  FolderCommandTargets targets;
  targets.recordIDs.insert(record->id());
  if (auto current = relocationFolderIDOf(*record)) targets.folderIDs.insert(*current);
  if (destination) targets.folderIDs.insert(destination->id());
  // Named first: g++ 12 destroys temporaries of a co_await expression twice.
  FolderCommandBody body = [steps = relocationSteps_.get(), record, destination, revealingDestination]() -> Task<void> {
    // The order matters: the record must lie in its present folder's directory before the ordinary
    // move looks for it there, and the destination must be bound before its directory can be the
    // target. The coroutine reads its captures from the closure, which therefore has to outlive
    // the task.
    co_await steps->placeRecordInFolderDirectory(record);
    if (destination) co_await steps->ensureFolderBound(destination);
    co_await steps->relocateRecordInTransaction(record, destination, false, revealingDestination);
  };
  co_await runFolderCommand(std::move(targets), std::move(body));
}

}  // namespace korvello
