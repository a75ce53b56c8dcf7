/*
 * Passes each call on to the one coordinator it holds, so the results and errors a test sees are
 * the coordinator's own. The wiring and state readers hand out what the coordinator returns,
 * mostly as references that are valid only while it lives. The entries that return a task are
 * plain functions, not coroutines: they move their arguments on and give back the coordinator's
 * task for the test to await.
 */
#include "records/testing/record_directory_test_access.h"

#include <cassert>
#include <utility>

#include "records/directory/internal/record_directory_coordinator.h"

namespace korvello::testing {

RecordDirectoryTestAccess::RecordDirectoryTestAccess(std::shared_ptr<RecordDirectoryCoordinator> coordinator)
    : coordinator_(std::move(coordinator)) {
  // Checks the member because the parameter has already been moved from and is null by now.
  assert(coordinator_);
}

store::ModelContainer& RecordDirectoryTestAccess::modelContainer() const { return coordinator_->modelContainer(); }

std::shared_ptr<RecordArtifactTransactionCoordinator> RecordDirectoryTestAccess::transactionCoordinator() const {
  return coordinator_->transactionCoordinator();
}

const FileURL& RecordDirectoryTestAccess::recordsDirectory() const { return coordinator_->recordsDirectory(); }

const FileURL& RecordDirectoryTestAccess::journalDirectory() const { return coordinator_->journalDirectory(); }

const RecordDirectoryCoordinatorHooks& RecordDirectoryTestAccess::hooks() const { return coordinator_->hooks(); }

const RecordOperationAdmission& RecordDirectoryTestAccess::operationAdmission() const {
  return coordinator_->operationAdmission();
}

const std::shared_ptr<RecordMaterialsBackingUp>& RecordDirectoryTestAccess::transitionBackup() const {
  return coordinator_->transitionBackup();
}

const std::map<Uuid, RecordDirectoryFailureReason>& RecordDirectoryTestAccess::failures() const {
  return coordinator_->failures();
}

// The result needs a name: a named local lives to the closing brace, so the operation ends when
// the function returns.
void RecordDirectoryTestAccess::beginOperation() { const auto frame = coordinator_->beginOperation(); }

Task<void> RecordDirectoryTestAccess::settleRecord(std::shared_ptr<Record> record) {
  return coordinator_->settleRecord(std::move(record));
}

Task<void> RecordDirectoryTestAccess::settleCommittedDeletions() { return coordinator_->settleCommittedDeletions(); }

Task<std::set<Uuid>> RecordDirectoryTestAccess::reconcilePlacements(std::vector<std::shared_ptr<Record>> records,
                                                                   std::vector<std::shared_ptr<RecordFolder>> folders) {
  return coordinator_->reconcilePlacements(std::move(records), std::move(folders));
}

void RecordDirectoryTestAccess::refreshMeetingAccess(const std::set<Uuid>& failedTransitions) {
  coordinator_->refreshMeetingAccess(failedTransitions);
}

// Only the folder targets are filled in, and whatever else `targets` holds keeps its default. The
// body is wrapped in the coordinator's own body type, and an empty set is passed on as it is.
Task<void> RecordDirectoryTestAccess::runFolderCommand(std::function<Task<void>()> body, std::set<Uuid> folderIDs) {
  FolderCommandTargets targets;
  targets.folderIDs = std::move(folderIDs);
  return coordinator_->runFolderCommand(std::move(targets), RecordDirectoryCoordinator::FolderCommandBody(std::move(body)));
}

// `context` travels by reference, so the caller keeps it alive until the task has ended.
Task<void> RecordDirectoryTestAccess::moveFolder(Uuid folderID, std::optional<Uuid> parentID,
                                                 RecordFolderPlacement placement, store::ModelContext& context) {
  return coordinator_->moveFolder(folderID, parentID, placement, context);
}

}  // namespace korvello::testing
