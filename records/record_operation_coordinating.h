// What the record writers need of the record directory coordinator: the start
// of work on one record, the move of a record between folders, the clearing
// of a record's last failure and the transaction coordinator that ends the
// work. Main-actor async operations.
#pragma once

#include <memory>

#include "core/concurrency/task.h"
#include "records/record.h"
#include "records/record_artifact_transaction_coordinator.h"
#include "records/record_folder.h"

namespace korvello {

class RecordOperationCoordinating {
public:
  virtual ~RecordOperationCoordinating() = default;

  // Settles everything pending on the record (folder journals naming it, its
  // own journal), then returns holding the record's key; the caller finishes
  // it on `transactionCoordinator()` on every path. Throws
  // `CancellationError` while record operations may not start; when it
  // throws, nothing is held.
  virtual Task<RecordArtifactTransactionCoordinator::Lease> beginRecordOperation(std::shared_ptr<Record> record) = 0;
  // Moves the record into `folder` (absent: the top level); with
  // `expandsDestination`, expands every folder on the path to the target.
  virtual Task<void> moveItem(std::shared_ptr<Record> record, std::shared_ptr<RecordFolder> folder,
                              bool expandsDestination) = 0;
  // Forgets the record's last failure, inside a record operation of its own
  // (its error is thrown).
  virtual Task<void> clearFailure(std::shared_ptr<Record> record) = 0;
  // The application's one transaction coordinator.
  virtual std::shared_ptr<RecordArtifactTransactionCoordinator> transactionCoordinator() const = 0;
};

}  // namespace korvello
