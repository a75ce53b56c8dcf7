/*
 * Tests an error against one kind of carrier at a time and, where that gives no yes, goes on to
 * whatever is nested inside it. The pointer overload and the nested look both come back to the
 * reference overload, so one set of rules serves them.
 */
#include "core/out_of_space.h"

#include <cerrno>
#include <optional>

#include "core/durable_write.h"
#include "core/error_causes.h"
#include "core/file_error.h"

namespace korvello {

bool isOutOfSpaceErrno(int errnoValue) { return errnoValue == ENOSPC || errnoValue == EDQUOT; }

bool isOutOfSpace(const std::exception& error) {
  if (const auto* cause = dynamic_cast<const OutOfSpaceCause*>(&error)) {
    if (cause->isOutOfSpace()) return true;
  } else if (const auto* file = dynamic_cast<const FileError*>(&error)) {
    if (isOutOfSpaceErrno(file->errnoValue())) return true;
  } else if (const auto* publication = dynamic_cast<const ExclusiveFilePublicationError*>(&error)) {
    // The errno counts only in this case; a name already taken is no sign of a full disk.
    if (publication->errorCase() == ExclusiveFilePublicationError::Case::publicationFailed &&
        isOutOfSpaceErrno(publication->errnoValue())) {
      return true;
    }
  } else if (const std::optional<int> value = systemErrnoValue(error)) {
    if (isOutOfSpaceErrno(*value)) return true;
  }
  return askNested(error, [](const std::exception& inner) { return isOutOfSpace(inner); });
}

bool isOutOfSpace(const std::exception_ptr& error) {
  return askHeld(error, [](const std::exception& e) { return isOutOfSpace(e); });
}

}  // namespace korvello
