#include "core/out_of_space.h"

#include <cerrno>
#include <system_error>

#include "core/durable_write.h"
#include "core/file_error.h"

namespace korvello {

bool isOutOfSpaceErrno(int errnoValue) { return errnoValue == ENOSPC || errnoValue == EDQUOT; }

bool isOutOfSpace(const std::exception& error) {
  if (const auto* cause = dynamic_cast<const OutOfSpaceCause*>(&error)) {
    if (cause->isOutOfSpace()) return true;
  } else if (const auto* file = dynamic_cast<const FileError*>(&error)) {
    if (isOutOfSpaceErrno(file->errnoValue())) return true;
  } else if (const auto* publication = dynamic_cast<const ExclusiveFilePublicationError*>(&error)) {
    if (publication->errorCase() == ExclusiveFilePublicationError::Case::publicationFailed &&
        isOutOfSpaceErrno(publication->errnoValue())) {
      return true;
    }
  } else if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
    const std::error_category& category = system->code().category();
    if ((category == std::generic_category() || category == std::system_category()) &&
        isOutOfSpaceErrno(system->code().value())) {
      return true;
    }
  }
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& inner) {
    return isOutOfSpace(inner);
  } catch (...) {
  }
  return false;
}

bool isOutOfSpace(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return isOutOfSpace(e);
  } catch (...) {
    return false;
  }
}

}  // namespace korvello
