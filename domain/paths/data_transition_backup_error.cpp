/*
 * Turns each kind of backup failure into an error whose code is the kind's numeric value and whose
 * message is fixed text.
 */
#include "domain/paths/data_transition_backup_error.h"

namespace korvello {
namespace {

const char* kindMessage(DataTransitionBackupError::Kind kind) {
  using Kind = DataTransitionBackupError::Kind;
  switch (kind) {
    case Kind::recoveryPackageMissing: return "No valid recovery release description";
    case Kind::invalidSource: return "A file to back up is not a regular file inside the data root";
    case Kind::invalidManifest: return "The backup manifest is invalid";
  }
  // Reached only with a value outside the enumeration, for example one cast from an integer.
  return "";
}

}  // namespace

// The domain keeps the name user-visible texts have always printed.
DataTransitionBackupError::DataTransitionBackupError(Kind kind)
    : Error("DataTransitionBackup.BackupError", static_cast<int>(kind), kindMessage(kind)), kind_(kind) {}

}  // namespace korvello
