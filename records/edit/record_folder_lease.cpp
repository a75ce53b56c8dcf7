/*
 * Binds a record's lease to the folder that record lies in, so a destination path can be tested
 * against both. Construction reads the folder from the record once and rejects a lease with
 * another key; afterwards `covers` compares paths purely as text.
 */
#include "records/edit/record_folder_lease.h"

#include <stdexcept>
#include <utility>

#include "core/file_path.h"
#include "core/file_system.h"
#include "records/record.h"

namespace korvello {

namespace {

// The folder is where the record's own file lies; a record still being
// recorded may have only its audio named yet.
std::string folderOf(const Record& record) {
  // The record's own file is asked first, so the audio decides only when that path is absent or
  // empty.
  for (const std::optional<FileURL>& file : {record.recordFilePath(), record.audioFilePath()}) {
    if (file && !file->fileSystemPath().empty()) return parentPath(standardizedPath(file->fileSystemPath()));
  }
  throw std::invalid_argument("The record names no file, so its folder is unknown.");
}

}  // namespace

RecordFolderLease::RecordFolderLease(const Record& record, Lease lease,
                                     std::shared_ptr<const RecordArtifactTransactionCoordinator> coordinator)
    : lease_(std::move(lease)), coordinator_(std::move(coordinator)), folder_(folderOf(record)) {
  if (!coordinator_) throw std::invalid_argument("A record folder lease needs its coordinator.");
  if (lease_.key != RecordArtifactTransactionCoordinator::Key::record(record.id())) {
    throw std::invalid_argument("The lease is not the record's.");
  }
}

bool RecordFolderLease::covers(const std::string& path) const {
  // The root already ends in its separator; the general test below would demand a second one.
  if (folder_ == "/") return path.size() > 1 && path.front() == '/';
  // With folder `/r/a`, `/r/a/x` passes, `/r/a/` is too short, and `/r/ab/x` has `b` where the
  // separator must be.
  return path.size() > folder_.size() + 1 && path.compare(0, folder_.size(), folder_) == 0 &&
         path[folder_.size()] == '/';
}

RecordFolderLeaseError::RecordFolderLeaseError(const std::string& destination)
    : Error("RecordFolderLeaseError", 0,
            "Nothing may land at " + destination + " without the lease of the record whose folder it is in.") {}

}  // namespace korvello
