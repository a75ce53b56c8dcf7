// Folder deletion: every record of the tree goes to the Trash as a deletion
// of its own, then the emptied folders are removed, deepest first, each
// under a delete journal. A deletion that stops half way keeps what it did:
// it reports how far it came instead of throwing, and the next deletion of
// the same folder finishes a delete journal it left before anything else.
#include <algorithm>
#include <exception>

#include "core/concurrency/main_actor.h"
#include "core/log.h"
#include "core/log_redaction.h"
#include "platform/store/model_context.h"
#include "records/directory/internal/record_directory_coordinator.h"
#include "records/directory/internal/record_directory_coordinator_internal.h"
#include "records/directory/internal/record_directory_coordinator_deletion_steps.h"
#include "records/directory/internal/record_directory_coordinator_placement_steps.h"
#include "records/folders/record_folder_tree.h"
#include "records/journals/record_directory_orderings.h"
#include "records/record.h"
#include "records/record_artifact_transaction_coordinator.h"
#include "records/record_folder.h"

namespace korvello {

using namespace record_directory_internal;

namespace {

using Failure = RecordFolderDeletionResult::Failure;

// Deletes a folder and everything in it, from the command entry point down to the store and disk
// steps for one folder. deleteFolder wraps the work in two callbacks for runFolderCommand: one
// settles a leftover delete journal, the other brackets deleteFolderTree between the start and
// finish of a folder transaction. deleteFolderTree checks the records against the expected set,
// trashes them one by one, then passes each folder to deleteEmptyFolder. That method writes its
// journal first, has removeFolderMetadata save the removal through a context of its own, and
// completes the journal last.
std::optional<Uuid> treeRecordFolderID(const Record& record) {
  if (auto folder = record.folder()) return folder->id();
  return std::nullopt;
}

std::shared_ptr<RecordFolder> folderWithID(store::ModelContext& context, const Uuid& id) {
  return context.fetchByID<RecordFolder>(id);
}

}  // namespace

// The order is the contract: journal, saved metadata, then completion of the journal. Until the
// metadata is saved the deletion can still be called off; after that it can only go forward.
void DeletionSteps::deleteEmptyFolder(std::shared_ptr<RecordFolder> folder, store::ModelContext& context) {
  const Uuid id = folder->id();
  if (!steps_.fetchRecords(id, folder->modelContext()).empty()) {
    fail(Case::inconsistentJournal, "folder " + id.uuidString() + " still holds a record");
  }
  // The path is resolved while the folder is still in the tree, since it is worked out from the
  // tree that the metadata step shrinks.
  const std::string directory = placement_.folderDirectory(id, steps_.loadFolderTree(folder->modelContext())).fileSystemPath();
  const Identity identity = operations_.requireDirectory(directory);

  FolderJournal journal;
  journal.version = FolderJournal::writtenVersion;
  journal.operation = FolderJournal::Operation::delete_;
  journal.folderID = id;
  journal.oldFolderExists = true;
  journal.newFolderExists = false;
  journal.oldName = folder->name();
  journal.oldBinding = folder->artifactDirectoryName();
  // Path, device ID and file ID all describe the directory resolved above, so the journal names
  // one place both by path and by identity.
  journal.oldParentPath = directory;
  journal.parentDeviceID = identity.deviceID;
  journal.parentFileID = identity.fileID;
  journal.oldParentID = folder->parentID();
  journal.oldPlacements = std::vector{Steps::placement(*folder)};
  journal.newPlacements = std::vector<FolderJournal::Placement>{};
  journals_.writeFolderJournal(journal);

  // Only the steps up to the metadata save are covered. A failure further down leaves the journal
  // in place, because by then the store has lost the folder and the journal must be finished, not
  // dropped.
  try {
    hooks_.afterJournal(id);
    removeFolderMetadata(id);
  } catch (...) {
    // Nothing changed on disk yet: the deletion simply did not happen.
    try {
      journals_.removeJournal(journals_.folderJournalURL(id));
    } catch (...) {
      // The journal left behind is settled at the next launch: the store
      // still holds the folder.
      log().error("The delete journal of folder {} could not be removed: {}", id.uuidString(),
                  describeWithoutNames(std::current_exception()));
    }
    // The inner handler has ended here, so this rethrows the error that stopped the metadata step,
    // even if removing the journal failed too.
    throw;
  }
  // The removal was saved through another context, so it is repeated in the caller's context,
  // which still holds the folder object.
  context.deleteModel(folder);
  context.processPendingChanges();
  hooks_.afterMetadataSave(id);
  steps_.completeFolderJournal(journal);
}

// Throws while nothing has been trashed, as when the tree is broken or the records changed. Once
// the record loop has begun, a failure is returned in the result, so that the caller learns which
// records are gone.
Task<RecordFolderDeletionResult> DeletionSteps::deleteFolderTree(Uuid folderID, std::set<Uuid> expectedRecordIDs,
                                                                 store::ModelContext* context,
                                                                 RecordsStillDeletable isStillDeletable, bool resumed) {
  co_await hopTo(MainActor::executor());
  RecordFolderDeletionResult result;
  if (resumed) {
    // The tree is gone already; its records must be too.
    for (const auto& record : context->fetch<Record>()) {
      if (expectedRecordIDs.contains(record->id())) {
        fail(Case::branchChanged, "record " + record->id().uuidString() + " outlived its folder's deletion");
      }
    }
    for (const Uuid& id : expectedRecordIDs) result.deletedRecordIDs.push_back(id);
    std::stable_sort(result.deletedRecordIDs.begin(), result.deletedRecordIDs.end(),
                     [](const Uuid& a, const Uuid& b) { return a.uuidString() < b.uuidString(); });
    co_return result;
  }

  std::optional<RecordFolderTree> tree;
  try {
    tree.emplace(context->fetch<RecordFolder>());
  } catch (const RecordFolderTreeError& error) {
    fail(Case::invalidPlacement, std::string("folder tree: ") + error.what());
  }
  const std::vector<Uuid> subtree = tree->descendantIDs(folderID);
  std::vector<std::shared_ptr<Record>> records = record_directory::sortedInRecordOrder(
      Steps::recordsInFolders(std::set<Uuid>(subtree.begin(), subtree.end()), context));
  std::set<Uuid> found;
  for (const auto& record : records) found.insert(record->id());
  // The sets must match exactly. With A and B expected, finding A, B and C stops the deletion, and
  // so does finding only A.
  if (found != expectedRecordIDs || !isStillDeletable(records)) {
    fail(Case::branchChanged, "the records of folder " + folderID.uuidString() + " changed");
  }

  // The first record that fails ends the loop, leaving the later ones untouched. The error is
  // carried out of the handler because co_await is not allowed inside a catch block.
  for (const auto& record : records) {
    std::exception_ptr error;
    try {
      (void)co_await trashRecord(record, treeRecordFolderID(*record), context);
    } catch (...) {
      error = std::current_exception();
    }
    co_await hopTo(MainActor::executor());
    if (!error) {
      result.deletedRecordIDs.push_back(record->id());
      continue;
    }
    // Stands for every error except a metadata failure, which is told apart below by whether the
    // record was deleted all the same.
    Failure failure = Failure::files();
    try {
      std::rethrow_exception(error);
    } catch (const RecordDeletionFailure& deletion) {
      if (deletion.errorCase() == RecordDeletionFailure::Case::metadata) {
        if (deletion.recordDeleted()) {
          result.deletedRecordIDs.push_back(record->id());
          failure = Failure::cleanup();
        } else {
          failure = Failure::metadata(deletion.filesConfirmedInTrash());
        }
      }
    } catch (...) {
    }
    // With five records expected and two trashed, a third that fails outright leaves three
    // remaining. If its deletion failure says the record was deleted, it is counted as well and
    // two remain.
    result.remaining = expectedRecordIDs.size() - result.deletedRecordIDs.size();
    result.failure = failure;
    co_return result;
  }

  try {
    // The tree is read again because the awaits above let other work run. A record that has since
    // moved into one of these folders makes deleteEmptyFolder fail, which is reported as cleanup.
    const std::vector<Uuid> folders = RecordFolderTree(context->fetch<RecordFolder>()).descendantIDs(folderID);
    // Walked backwards so that children go before their parents: for A containing B containing C,
    // the order is C, B, A. removeFolderMetadata refuses a folder that still has a child.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
      if (auto folder = folderWithID(*context, *it)) deleteEmptyFolder(std::move(folder), *context);
    }
  } catch (...) {
    result.failure = Failure::cleanup();
  }
  co_return result;
}

Task<RecordFolderDeletionResult> RecordDirectoryCoordinator::deleteFolder(Uuid folderID,
                                                                          std::set<Uuid> expectedRecordIDs,
                                                                          store::ModelContext& context,
                                                                          RecordsStillDeletable isStillDeletable) {
  co_await hopTo(MainActor::executor());
  FolderCommandTargets targets;
  // Named before the tree is read, so the folder is a target even when an earlier deletion has
  // already removed it from the store.
  targets.folderIDs.insert(folderID);
  try {
    for (const Uuid& id : RecordFolderTree(context.fetch<RecordFolder>()).descendantIDs(folderID)) {
      targets.folderIDs.insert(id);
    }
  } catch (...) {
    // The deletion itself reports the broken tree; no pending journal may
    // slip by meanwhile.
    targets.everything = true;
  }
  targets.recordIDs = expectedRecordIDs;
  // Both callbacks and this coroutine share these two values. The resume callback must run before
  // the body, which reads the flag it sets.
  auto resumed = std::make_shared<bool>(false);
  auto result = std::make_shared<RecordFolderDeletionResult>();
  Steps* steps = steps_.get();
  DeletionSteps* deletion = deletionSteps_.get();
  const RecordDirectoryJournalStore* journals = journalStore_.get();
  store::ModelContext* contextPointer = &context;
  // Named first: g++ 12 destroys temporaries of a co_await expression twice.
  FolderCommandResumption resume = [steps, journals, folderID, resumed]() -> Task<bool> {
    co_await hopTo(MainActor::executor());
    for (const auto& journal : journals->loadFolderJournals()) {
      if (journal.folderID != folderID || journal.operation != record_directory::FolderJournal::Operation::delete_) {
        continue;
      }
      *resumed = steps->recoverFolderOperation(journal);
      break;
    }
    // A folder deletion always goes on: the rest of its tree may remain.
    co_return false;
  };
  FolderCommandBody body = [deletion, transactions = transactionCoordinator_, folderID, expectedRecordIDs,
                            contextPointer, isStillDeletable = std::move(isStillDeletable), resumed,
                            result]() -> Task<void> {
    co_await deletion->settleCommittedTrashJournals();
    co_await hopTo(MainActor::executor());
    const std::vector<Uuid> ids(expectedRecordIDs.begin(), expectedRecordIDs.end());
    auto transaction = co_await transactions->beginFolderTransaction(ids);
    co_await hopTo(MainActor::executor());
    // Held until the transaction is finished, so that finishing happens after a failure as well as
    // after success.
    std::exception_ptr error;
    try {
      *result = co_await deletion->deleteFolderTree(folderID, expectedRecordIDs, contextPointer, isStillDeletable,
                                                 *resumed);
    } catch (...) {
      error = std::current_exception();
    }
    co_await transactions->finishFolderTransaction(std::move(transaction));
    co_await hopTo(MainActor::executor());
    if (error) std::rethrow_exception(error);
  };
  co_await runFolderCommand(std::move(targets), std::move(resume), std::move(body));
  co_return *result;
}

// Works in a fresh context with autosave off, so the removal and the new sibling numbers reach the
// store in one save. A check that fails before it leaves the store as it was.
void DeletionSteps::removeFolderMetadata(const Uuid& folderID) const {
  store::ModelContext context(modelContainer_);
  context.setAutosaveEnabled(false);
  const auto folders = context.fetch<RecordFolder>();
  std::shared_ptr<RecordFolder> folder;
  for (const auto& candidate : folders) {
    if (candidate->id() == folderID) folder = candidate;
  }
  if (!folder) fail(Case::recordNotFound, "folder " + folderID.uuidString());
  for (const auto& record : context.fetch<Record>()) {
    if (treeRecordFolderID(*record) == folderID) {
      fail(Case::inconsistentJournal, "folder " + folderID.uuidString() + " still holds a record");
    }
  }
  for (const auto& other : folders) {
    if (other->parentID() == folderID) {
      fail(Case::inconsistentJournal, "folder " + folderID.uuidString() + " still holds a folder");
    }
  }
  // Read before the deletion, since the siblings are found by it. An empty parent matches other
  // empty ones, so top-level folders are renumbered among themselves.
  const std::optional<Uuid> parentID = folder->parentID();
  context.deleteModel(folder);
  // Numbered in the order the sidebar showed them.
  std::vector<std::pair<std::pair<std::int64_t, std::string>, std::shared_ptr<RecordFolder>>> siblings;
  for (const auto& other : folders) {
    if (other->id() != folderID && other->parentID() == parentID) {
      siblings.emplace_back(std::pair(other->sortIndex(), other->id().uuidString()), other);
    }
  }
  // Equal sort indexes are ordered by ID text, which keeps the outcome repeatable. Removing index
  // 1 from 0, 1, 2, 3 leaves 0, 2, 3, which become 0, 1, 2.
  std::stable_sort(siblings.begin(), siblings.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::int64_t position = 0;
  for (const auto& [key, sibling] : siblings) sibling->setSortIndex(position++);
  metadataSaver_.saveMetadata(context);
}

}  // namespace korvello
