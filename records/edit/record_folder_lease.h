// `RecordFolderLease`: what the record file publisher is shown by a writer
// that lands a file in a record's folder: the record's lease, the folder the
// record had when the lease was shown, and the coordinator that says whether
// the lease is still held. Made on the main actor (it reads the record);
// afterwards an immutable value for any thread.
#pragma once

#include <memory>
#include <string>

#include "core/error.h"
#include "records/record_artifact_transaction_coordinator.h"

namespace korvello {

class Record;

class RecordFolderLease {
public:
  using Lease = RecordArtifactTransactionCoordinator::Lease;

  // Throws `std::invalid_argument` when `lease` is not the record's key,
  // `coordinator` is null, or the record names no file to place its folder.
  RecordFolderLease(const Record& record, Lease lease,
                    std::shared_ptr<const RecordArtifactTransactionCoordinator> coordinator);

  // The record's folder, standardized.
  const std::string& folder() const { return folder_; }
  // Whether the lease still holds the record's key.
  bool isHeld() const { return coordinator_->holds(lease_); }
  // Whether `path` (standardized) lies inside the folder.
  bool covers(const std::string& path) const;

private:
  Lease lease_;
  std::shared_ptr<const RecordArtifactTransactionCoordinator> coordinator_;
  std::string folder_;
};

// A publication refused for want of the record's lease: nothing was touched.
class RecordFolderLeaseError : public Error {
public:
  explicit RecordFolderLeaseError(const std::string& destination);
};

}  // namespace korvello
