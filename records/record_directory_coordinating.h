// What the folder actions and the record writers need of the record
// directory coordinator: its three folder commands, the start of work on one
// record and its transaction coordinator. The coordinator journals and
// performs the directory changes and saves the store; these are its
// main-actor async operations.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/concurrency/task.h"
#include "core/uuid.h"
#include "platform/store/model_context.h"
#include "records/record.h"
#include "records/record_artifact_transaction_coordinator.h"
#include "records/record_folder.h"

namespace korvello {

class RecordDirectoryCoordinating {
public:
  virtual ~RecordDirectoryCoordinating() = default;

  // Creates a folder named `name` below `parentID` (absent: the top level)
  // and, when `moving` is given, moves that record into it.
  virtual Task<void> createFolder(std::string name, std::optional<Uuid> parentID, std::shared_ptr<Record> moving,
                                  store::ModelContext& context) = 0;
  // Gives the folder (and its directory) the new name.
  virtual Task<void> renameFolder(std::shared_ptr<RecordFolder> folder, std::string name) = 0;
  // Moves the record into `folder` (absent: the top level); with
  // `expandsDestination`, expands every folder on the path to the target.
  virtual Task<void> moveItem(std::shared_ptr<Record> record, std::shared_ptr<RecordFolder> folder,
                              bool expandsDestination) = 0;
  // Recovers a pending folder journal involving the record, then begins the
  // record's transaction and returns holding it; the caller finishes it on
  // `transactionCoordinator()`. Throws `CancellationError` while record
  // operations may not start.
  virtual Task<RecordArtifactTransactionCoordinator::Lease> beginRecordOperation(std::shared_ptr<Record> record) = 0;
  // The application's one transaction coordinator.
  virtual std::shared_ptr<RecordArtifactTransactionCoordinator> transactionCoordinator() const = 0;
};

}  // namespace korvello
