/*
 * Builds the two errors of the file set through one private constructor, which hands the message
 * to the `Error` base and keeps the case, file name and errno.
 */
#include "records/files/record_files_error.h"

#include <fmt/format.h>

namespace korvello {

RecordFilesError::RecordFilesError(Case c, std::string fileName, int errnoValue, std::string message)
    : Error("RecordFilesError", static_cast<int>(c), std::move(message)),
      case_(c),
      fileName_(std::move(fileName)),
      errno_(errnoValue) {}

RecordFilesError RecordFilesError::fileAlreadyExists(std::string fileName) {
  // Formatted before `fileName` is moved, or the message would lose the name.
  std::string message = fmt::format("fileAlreadyExists: {}", fileName);
  return RecordFilesError(Case::fileAlreadyExists, std::move(fileName), 0, std::move(message));
}

RecordFilesError RecordFilesError::invalidNameLimit(int errnoValue) {
  return RecordFilesError(Case::invalidNameLimit, std::string(), errnoValue,
                          fmt::format("invalidNameLimit: {}", errnoValue));
}

}  // namespace korvello
