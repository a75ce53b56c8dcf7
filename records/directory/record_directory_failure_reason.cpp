/*
 * Turns the exception of a failed directory operation into the one reason to show for it, by
 * rethrowing it and sorting the coordinator's error cases into four groups.
 */
#include "records/directory/record_directory_failure_reason.h"

#include "records/directory/record_directory_coordinator_error.h"

namespace korvello {

RecordDirectoryFailureReason recordDirectoryFailureReason(const std::exception_ptr& error) {
  using Case = RecordDirectoryCoordinatorError::Case;
  try {
    // A null pointer throws nothing, so control leaves the try block and reaches the final return:
    // no error at all also answers `save`.
    if (error) std::rethrow_exception(error);
  } catch (const RecordDirectoryCoordinatorError& e) {
    switch (e.errorCase()) {
      case Case::recordNotAttached:
      case Case::recordNotFound:
      case Case::committedFolderMoveNeedsRecovery: return RecordDirectoryFailureReason::save;
      case Case::destinationOccupied: return RecordDirectoryFailureReason::destinationOccupied;
      case Case::rollbackFailed: return RecordDirectoryFailureReason::rollback;
      case Case::invalidPlacement:
      case Case::inconsistentJournal:
      case Case::sourceChanged:
      case Case::copyMismatch:
      case Case::deletionPending:
      case Case::branchChanged: return RecordDirectoryFailureReason::validation;
    }
  } catch (...) {
  }
  // Reached by a null pointer, by an exception of another type swallowed above, and by a case
  // value the switch does not list.
  return RecordDirectoryFailureReason::save;
}

}  // namespace korvello
