#include "core/out_of_memory.h"

#include <cerrno>
#include <new>
#include <system_error>

#include "core/file_error.h"

namespace korvello {

bool isOutOfMemory(const std::exception& error) {
  if (dynamic_cast<const std::bad_alloc*>(&error)) return true;
  if (const auto* cause = dynamic_cast<const OutOfMemoryCause*>(&error)) {
    if (cause->isOutOfMemory()) return true;
  } else if (const auto* file = dynamic_cast<const FileError*>(&error)) {
    if (file->errnoValue() == ENOMEM) return true;
  } else if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
    const std::error_category& category = system->code().category();
    const int value = system->code().value();
    if ((category == std::generic_category() || category == std::system_category()) &&
        (value == ENOMEM || value == EAGAIN)) {
      return true;
    }
  }
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& inner) {
    return isOutOfMemory(inner);
  } catch (...) {
  }
  return false;
}

bool isOutOfMemory(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return isOutOfMemory(e);
  } catch (...) {
    return false;
  }
}

}  // namespace korvello
