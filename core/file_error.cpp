/*
 * Builds file errors from errno values, sorting each into a kind and putting the system's text
 * into the message.
 */
#include "core/file_error.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace korvello {

// The base is initialised first, so the message is formatted while `operation` and `path` still
// hold their text; the moves come after.
FileError::FileError(Kind kind, std::string operation, std::string path, int errnoValue)
    : Error("FileError", static_cast<int>(kind),
            fmt::format("{} {}: {}", operation, path, errnoText(errnoValue))),
      kind_(kind),
      operation_(std::move(operation)),
      path_(std::move(path)),
      errno_(errnoValue) {}

FileError::Kind FileError::kindForErrno(int e) {
  switch (e) {
    case ENOENT: return Kind::notFound;
    case EACCES:
    case EPERM:
    case EROFS: return Kind::permissionDenied;
    case EEXIST: return Kind::alreadyExists;
    case ENOTDIR: return Kind::notDirectory;
    case EISDIR: return Kind::isDirectory;
    case ELOOP: return Kind::symbolicLink;
    case ENOSPC:
    case EDQUOT: return Kind::noSpace;
    // On Linux EAGAIN equals EWOULDBLOCK, so a separate case for it would not compile.
    case EWOULDBLOCK:
    case EBUSY: return Kind::busy;
    default: return Kind::io;
  }
}

std::string errnoText(int errnoValue) {
  // The text may lie in this buffer; the returned string copies it before the buffer goes away.
  char buffer[256];
  // GNU strerror_r: returns the text, in `buffer` or a static string.
  return ::strerror_r(errnoValue, buffer, sizeof buffer);
}

void throwFileError(const std::string& operation, const std::string& path, int errnoValue) {
  throw FileError(FileError::kindForErrno(errnoValue), operation, path, errnoValue);
}

}  // namespace korvello
