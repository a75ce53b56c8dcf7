// The errors of the record-directory operations (rename, move, trash and
// migration of records, folder commands, their journals and recovery).
#pragma once

#include <string>

#include "core/error.h"

namespace korvello {

class RecordDirectoryCoordinatorError : public Error {
public:
  enum class Case {
    recordNotAttached = 0,
    recordNotFound = 1,
    invalidPlacement = 2,
    destinationOccupied = 3,
    inconsistentJournal = 4,
    rollbackFailed = 5,
    sourceChanged = 6,
    copyMismatch = 7,
    deletionPending = 8,
    branchChanged = 9,
    committedFolderMoveNeedsRecovery = 10,
  };

  // `detail` says where (a path, an identifier); it is not part of the case.
  explicit RecordDirectoryCoordinatorError(Case c, std::string detail = {});
  Case errorCase() const { return case_; }
  const std::string& detail() const { return detail_; }

  static const char* caseName(Case c);

private:
  Case case_;
  std::string detail_;
};

}  // namespace korvello
