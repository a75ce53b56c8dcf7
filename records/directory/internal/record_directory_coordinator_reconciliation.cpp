// The launch reconciliation: older libraries had folders without directories
// of their own, records of such folders lying directly in "records", flat
// records without any directory and files named otherwise than their file
// set. Every folder is bound (parents first) and every record brought into
// its place through the journaled steps, one at a time, so that commands of
// the user that wait for the same keys run in between, and a crash in the
// middle is finished or undone later.
#include <exception>

#include "core/concurrency/main_actor.h"
#include "platform/store/model_container.h"
#include "records/directory/internal/record_directory_coordinator.h"
#include "records/directory/internal/record_directory_coordinator_internal.h"
#include "records/directory/internal/record_directory_coordinator_migration_steps.h"
#include "records/directory/internal/record_directory_coordinator_placement_steps.h"
#include "records/directory/internal/record_directory_coordinator_relocation_steps.h"
#include "records/folders/record_folder_tree.h"
#include "records/record.h"
#include "records/record_artifact_transaction_coordinator.h"
#include "records/record_folder.h"

namespace korvello {

using namespace record_directory_internal;

namespace {

template <class Model>
bool isAttached(const Model& model) {
  return model.modelContext() != nullptr && !model.isDeleted();
}

}  // namespace

Task<void> RecordDirectoryCoordinator::bindFolder(std::shared_ptr<RecordFolder> folder) {
  co_await hopTo(MainActor::executor());
  FolderCommandTargets targets;
  targets.folderIDs.insert(folder->id());
  FolderCommandBody body = [steps = relocationSteps_.get(), folder]() -> Task<void> { co_await steps->ensureFolderBound(folder); };
  co_await runFolderCommand(std::move(targets), std::move(body));
}

Task<void> RecordDirectoryCoordinator::migrateIntoFolder(std::shared_ptr<Record> record,
                                                         std::shared_ptr<RecordFolder> folder) {
  co_await hopTo(MainActor::executor());
  FolderCommandTargets targets;
  targets.folderIDs.insert(folder->id());
  targets.recordIDs.insert(record->id());
  // Named first: g++ 12 destroys temporaries of a co_await expression twice.
  FolderCommandBody body = [steps = relocationSteps_.get(), record, folder]() -> Task<void> {
    co_await steps->ensureFolderBound(folder);
    co_await steps->relocateRecordInTransaction(record, folder, true, false);
  };
  co_await runFolderCommand(std::move(targets), std::move(body));
}

Task<void> RecordDirectoryCoordinator::reconcileRecord(std::shared_ptr<Record> record) {
  return reconcileRecord(std::move(record), nullptr);
}

Task<void> RecordDirectoryCoordinator::reconcileRecord(std::shared_ptr<Record> record, DeferredFinish* deferred) {
  co_await hopTo(MainActor::executor());
  ActiveOperation active = beginOperation();
  const Uuid id = record->id();
  if (std::shared_ptr<RecordFolder> folder = record->folder()) {
    // A bound folder has nothing to bind: its command scope would only cost
    // the library a round of keys per record at every launch.
    if (!folder->artifactDirectoryName()) {
      if (deferred) co_await finishDeferred(*deferred);
      co_await bindFolder(folder);
      co_await hopTo(MainActor::executor());
    }
    if (placementSteps_->isLegacyFolderPlacement(*record)) {
      if (deferred) co_await finishDeferred(*deferred);
      co_await migrateIntoFolder(record, folder);
      co_await hopTo(MainActor::executor());
    }
  }
  const auto transactions = transactionCoordinator_;
  SettledLayout layout = SettledLayout::legacyFolderPlacement;
  auto lease = co_await beginRecordOperation(record, &layout, deferred);
  co_await hopTo(MainActor::executor());
  std::exception_ptr error;
  try {
    // A record in today's layout was given its file-set names by the gate
    // already: only the others are looked at again.
    if (layout != SettledLayout::current && layout != SettledLayout::untouched) {
      if (placementSteps_->isFlatPlacement(*record)) {
        co_await migrationSteps_->migrateFlatRecord(record);
        co_await hopTo(MainActor::executor());
      }
      co_await placementSteps_->migrateLegacyNames(record);
    }
  } catch (...) {
    error = std::current_exception();
  }
  co_await hopTo(MainActor::executor());
  if (error) {
    storeFailure(id, error);
  } else {
    removeFailure(id);
  }
  if (deferred && !error) {
    // Republished now, while the key is held, as the finish would; the key
    // goes back with the next record's visit to the transaction coordinator,
    // the operation still counted as active until then.
    if (layout != SettledLayout::untouched) {
      if (const auto& projection = transactions->meetingAccess()) projection->recordsDidChange({id});
    }
    deferred->lease = lease;
    deferred->active = std::make_unique<ActiveOperation>(*this);
    co_return;
  }
  if (layout == SettledLayout::untouched && !error) {
    co_await transactions->releaseRecordTransaction(lease);
  } else {
    co_await transactions->finishRecordTransaction(lease);
  }
  co_await hopTo(MainActor::executor());
  if (error) std::rethrow_exception(error);
}

Task<std::set<Uuid>> RecordDirectoryCoordinator::reconcilePlacements(std::vector<std::shared_ptr<Record>> records,
                                                                     std::vector<std::shared_ptr<RecordFolder>> folders) {
  co_await hopTo(MainActor::executor());
  std::set<Uuid> failed;
  std::optional<RecordFolderTree> tree;
  try {
    tree.emplace(folders);
  } catch (const RecordFolderTreeError& error) {
    // No folder's directory can be trusted: nothing is bound or moved.
    const auto invalid =
        std::make_exception_ptr(RecordDirectoryCoordinatorError(Case::invalidPlacement, error.what()));
    for (const auto& record : records) {
      if (!record->folder()) continue;
      storeFailure(record->id(), invalid);
      failed.insert(record->id());
    }
    co_return failed;
  }

  // Parents first: each folder comes after the folder it lies in.
  std::vector<std::shared_ptr<RecordFolder>> ordered;
  std::vector<std::shared_ptr<RecordFolder>> stack = tree->children(std::nullopt);
  while (!stack.empty()) {
    std::shared_ptr<RecordFolder> folder = std::move(stack.back());
    stack.pop_back();
    ordered.push_back(folder);
    for (auto& child : tree->children(folder->id())) stack.push_back(std::move(child));
  }

  for (const auto& folder : ordered) {
    if (!isAttached(*folder)) continue;
    std::exception_ptr error;
    try {
      co_await bindFolder(folder);
    } catch (...) {
      error = std::current_exception();
    }
    co_await hopTo(MainActor::executor());
    if (!error) continue;
    // Only the records directly in it wait for it; its subfolders are still
    // tried.
    for (const auto& record : records) {
      std::shared_ptr<RecordFolder> recordFolder = record->folder();
      if (!recordFolder || recordFolder->id() != folder->id()) continue;
      storeFailure(record->id(), error);
      failed.insert(record->id());
    }
  }

  // The records directory and the folders' directories are resolved once
  // for all records, not again for each.
  // Each record's key goes back in a later visit, which takes the keys of
  // the records after it as well.
  auto reconcilingRecords = [this, &records, &failed]() -> Task<void> {
    DeferredFinish deferred;
    for (const auto& record : records) {
      if (isAttached(*record) && !failed.contains(record->id())) deferred.order.push_back(record->id());
    }
    for (const auto& record : records) {
      if (!isAttached(*record) || failed.contains(record->id())) continue;
      std::exception_ptr error;
      try {
        co_await reconcileRecord(record, &deferred);
      } catch (...) {
        error = std::current_exception();
      }
      co_await hopTo(MainActor::executor());
      if (!error) continue;
      co_await finishDeferred(deferred);
      storeFailure(record->id(), error);
      failed.insert(record->id());
    }
    co_await finishDeferred(deferred);
  };
  auto remembering = steps_->rememberingCanonicalPaths(modelContainer().mainContext(), reconcilingRecords);
  co_await std::move(remembering);
  co_return failed;
}

}  // namespace korvello
