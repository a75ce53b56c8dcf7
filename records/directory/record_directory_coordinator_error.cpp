/*
 * Builds the message of a coordinator error from its case name and optional detail, and passes the
 * case's number to the base as the code.
 */
#include "records/directory/record_directory_coordinator_error.h"

namespace korvello {

// The base is initialized before the members, so the message copies `detail` before it is moved
// away; "x" with `recordNotFound` gives "recordNotFound: x".
RecordDirectoryCoordinatorError::RecordDirectoryCoordinatorError(Case c, std::string detail)
    : Error("RecordDirectoryCoordinatorError", static_cast<int>(c),
            detail.empty() ? std::string(caseName(c)) : std::string(caseName(c)) + ": " + detail),
      case_(c),
      detail_(std::move(detail)) {}

const char* RecordDirectoryCoordinatorError::caseName(Case c) {
  switch (c) {
    case Case::recordNotAttached: return "recordNotAttached";
    case Case::recordNotFound: return "recordNotFound";
    case Case::invalidPlacement: return "invalidPlacement";
    case Case::destinationOccupied: return "destinationOccupied";
    case Case::inconsistentJournal: return "inconsistentJournal";
    case Case::rollbackFailed: return "rollbackFailed";
    case Case::sourceChanged: return "sourceChanged";
    case Case::copyMismatch: return "copyMismatch";
    case Case::deletionPending: return "deletionPending";
    case Case::branchChanged: return "branchChanged";
    case Case::committedFolderMoveNeedsRecovery: return "committedFolderMoveNeedsRecovery";
  }
  // Reached only by a number cast to `Case` that matches no enumerator.
  return "unknown";
}

}  // namespace korvello
