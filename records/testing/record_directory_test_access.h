// What the tests of the code around the record directory read and drive of
// the coordinator that `makeRecordDirectory` makes, beyond its faces: how it
// was wired, the failures it keeps, and the launch and folder-command entries
// the records area's own objects call. The coordinator stays behind the
// directory's factory.
//
// Main actor only, like the coordinator. The coordinator must outlive this.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "core/concurrency/task.h"
#include "core/file_url.h"
#include "core/uuid.h"
#include "records/directory/record_directory_coordinator_hooks.h"
#include "records/directory/record_directory_failure_reason.h"
#include "records/directory/record_directory_ports.h"
#include "records/folders/record_folder_placement.h"
#include "records/record.h"
#include "records/record_artifact_transaction_coordinator.h"
#include "records/record_folder.h"
#include "records/record_materials_backing_up.h"

namespace korvello {

namespace store {
class ModelContainer;
class ModelContext;
}  // namespace store

class RecordDirectoryCoordinator;

namespace testing {

class RecordDirectoryTestAccess {
public:
  // Not null.
  explicit RecordDirectoryTestAccess(std::shared_ptr<RecordDirectoryCoordinator> coordinator);

  // ---- Wiring ------------------------------------------------------------------
  store::ModelContainer& modelContainer() const;
  std::shared_ptr<RecordArtifactTransactionCoordinator> transactionCoordinator() const;
  const FileURL& recordsDirectory() const;
  const FileURL& journalDirectory() const;
  const RecordDirectoryCoordinatorHooks& hooks() const;
  const RecordOperationAdmission& operationAdmission() const;
  const std::shared_ptr<RecordMaterialsBackingUp>& transitionBackup() const;

  // ---- State ---------------------------------------------------------------------
  // The reason of the last failed operation of each record that has one.
  const std::map<Uuid, RecordDirectoryFailureReason>& failures() const;

  // ---- Entries ---------------------------------------------------------------------
  // Begins an operation and ends it at once, as every entry point starts:
  // `CancellationError`, with nothing changed, while the admission says no.
  void beginOperation();
  Task<void> settleRecord(std::shared_ptr<Record> record);
  Task<void> settleCommittedDeletions();
  Task<std::set<Uuid>> reconcilePlacements(std::vector<std::shared_ptr<Record>> records,
                                           std::vector<std::shared_ptr<RecordFolder>> folders);
  void refreshMeetingAccess(const std::set<Uuid>& failedTransitions);
  // Runs `body` as a folder command naming the given folders (none: a
  // command that names no folder or record).
  Task<void> runFolderCommand(std::function<Task<void>()> body, std::set<Uuid> folderIDs = {});
  // Moves the folder inside the folder command that runs now.
  Task<void> moveFolder(Uuid folderID, std::optional<Uuid> parentID, RecordFolderPlacement placement,
                        store::ModelContext& context);

private:
  std::shared_ptr<RecordDirectoryCoordinator> coordinator_;
};

}  // namespace testing
}  // namespace korvello
