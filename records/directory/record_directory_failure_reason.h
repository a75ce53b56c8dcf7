// Why the last directory operation of a record failed, as the record detail
// screen shows it: the coordinator keeps one reason per record in its
// observable `failures`. Plain value; any thread.
#pragma once

#include <exception>

namespace korvello {

enum class RecordDirectoryFailureReason { destinationOccupied, validation, rollback, save };

// The reason of a failed operation's error: `destinationOccupied` for that
// case of `RecordDirectoryCoordinatorError`, `rollback` for `rollbackFailed`,
// `save` for `recordNotAttached`, `recordNotFound`,
// `committedFolderMoveNeedsRecovery` and for every error of another type (a
// POSIX error, a store error, a cancellation), `validation` for the rest.
RecordDirectoryFailureReason recordDirectoryFailureReason(const std::exception_ptr& error);

}  // namespace korvello
