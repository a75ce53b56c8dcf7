// Shared details of the record directory coordinator's source files; not for
// other users.
#pragma once

#include <string>

#include "records/directory/record_directory_coordinator_error.h"

namespace korvello {
class Logger;
}

namespace korvello::record_directory_internal {

// The coordinator's one logger, shared by its source files.
const Logger& log();

// A POSIX error: `FileError` with the errno, EIO when there is none.
[[noreturn]] void throwPOSIXError(const char* operation, const std::string& path, int errnoValue);

[[noreturn]] inline void fail(RecordDirectoryCoordinatorError::Case errorCase, const std::string& detail) {
  throw RecordDirectoryCoordinatorError(errorCase, detail);
}

using Case = RecordDirectoryCoordinatorError::Case;

}  // namespace korvello::record_directory_internal
