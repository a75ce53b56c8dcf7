// How start-up writes a failure into the log: the error's domain and code and,
// where its type carries them, the path, the operation and the system's
// reason. A path below the records directory keeps only the way there and
// its kind, since the names below are meeting titles and folder names.
// Only these typed fields are written, never an error's free text,
// which may quote the data being read (a preference, a line of a record);
// an exception of a type outside Korvello's errors shows only its type.
//
// Stateless; any thread.
#pragma once

#include <exception>
#include <string>

namespace korvello {

// "FileError 1 (mkdir \"/home/u/.local/share/Korvello\"): Permission denied"
std::string describeStartupFailure(const std::exception_ptr& failure);

}  // namespace korvello
