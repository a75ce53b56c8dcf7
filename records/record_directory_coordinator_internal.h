// Shared details of the record directory coordinator's source files; not for
// other users.
#pragma once

#include <string>

#include "records/record_directory_coordinator_error.h"

namespace korvello::record_directory_internal {

// A POSIX error: `FileError` with the errno, EIO when there is none.
[[noreturn]] void throwPOSIXError(const char* operation, const std::string& path, int errnoValue);

[[noreturn]] inline void fail(RecordDirectoryCoordinatorError::Case errorCase, const std::string& detail) {
  throw RecordDirectoryCoordinatorError(errorCase, detail);
}

using Case = RecordDirectoryCoordinatorError::Case;

}  // namespace korvello::record_directory_internal
