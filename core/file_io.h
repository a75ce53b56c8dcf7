// Whole-file reads and writes through descriptors, and fsync of files and
// directories. Every failure throws `FileError`; all functions are
// thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvello {

std::string readAll(int fd, const std::string& pathForErrors);
// As above, refusing more than `maximumBytes` with FileError (EFBIG): a
// regular file that large unread, anything else after at most one byte past
// the bound, so an endless file costs no more memory.
std::string readAll(int fd, const std::string& pathForErrors, std::size_t maximumBytes);
// Reads a regular file without following a symbolic link at the last component.
std::string readFileContents(const std::string& path);
std::string readFileContents(const std::string& path, std::size_t maximumBytes);
// Writes a whole file in place, created with `mode` or truncated, without
// following a symbolic link at the last component. A crash can leave part of
// it: files that must survive one go through `writeDataAtomically`.
void writeFileContents(const std::string& path, std::string_view bytes, unsigned mode = 0644);
void writeAll(int fd, std::string_view bytes, const std::string& pathForErrors);
void fsyncFd(int fd, const std::string& pathForErrors);
// fsync of a file or directory by path (directories are opened O_DIRECTORY).
void fsyncPath(const std::string& path);

}  // namespace korvello
