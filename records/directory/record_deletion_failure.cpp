/*
 * Turns the failure's case, flags and cause into the base error's numeric code and message, and
 * keeps the same values for later queries.
 */
#include "records/directory/record_deletion_failure.h"

namespace korvello {

namespace {

std::string messageOf(RecordDeletionFailure::Case errorCase, bool filesConfirmedInTrash, bool recordDeleted,
                      const std::exception_ptr& cause) {
  std::string message;
  if (errorCase == RecordDeletionFailure::Case::files) {
    // The flags are left out here because the `files` factory passes both as false.
    message = "files";
  } else {
    message = std::string("metadata(filesConfirmedInTrash: ") + (filesConfirmedInTrash ? "true" : "false") +
              ", recordDeleted: " + (recordDeleted ? "true" : "false") + ")";
  }
  if (cause) message += ": " + describe(cause);
  return message;
}

}  // namespace

// The base is initialized before the members, so `messageOf` reads `cause` before it is moved into
// `cause_`; the code is 0 for `metadata`, 1 for `files`.
RecordDeletionFailure::RecordDeletionFailure(Case errorCase, bool filesConfirmedInTrash, bool recordDeleted,
                                             std::exception_ptr cause)
    : Error("RecordDirectoryCoordinator.DeletionFailure", static_cast<int>(errorCase),
            messageOf(errorCase, filesConfirmedInTrash, recordDeleted, cause)),
      case_(errorCase),
      filesConfirmedInTrash_(filesConfirmedInTrash),
      recordDeleted_(recordDeleted),
      cause_(std::move(cause)) {}

}  // namespace korvello
