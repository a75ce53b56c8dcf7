/*
 * Moves whole contents through POSIX descriptors, in loops that carry on after short transfers and
 * EINTR. The functions taking a path open it without following a final symbolic link and hand the
 * descriptor to those loops, with the path for error messages. The descriptor forms leave closing
 * to their caller.
 */
#include "core/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>

#include "core/file_error.h"
#include "core/file_system.h"
#include "core/unique_fd.h"

namespace korvello {

std::string readAll(int fd, const std::string& pathForErrors) {
  // One below the maximum, because the other overload adds one to the bound, which would wrap to
  // 0.
  return readAll(fd, pathForErrors, std::numeric_limits<std::size_t>::max() - 1);
}

std::string readAll(int fd, const std::string& pathForErrors, std::size_t maximumBytes) {
  std::string out;
  // A regular file already past the bound is refused unread; one within it
  // is read into one allocation of its size.
  struct stat info {};
  // A file reporting size 0 may still yield bytes, as under /proc, so it goes to the loop as a
  // pipe does.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    if (static_cast<std::uintmax_t>(info.st_size) > maximumBytes) throwFileError("read", pathForErrors, EFBIG);
    out.reserve(static_cast<std::size_t>(info.st_size));
  }
  char buffer[64 * 1024];
  for (;;) {
    // One byte past the bound tells a file of exactly that size from a larger one.
    const std::size_t room = maximumBytes + 1 - out.size();
    // With a bound of 10, ten bytes leave room for 1 more: reading 0 then means the end, and an
    // eleventh byte throws. Room is at least 1 here, so 0 cannot come from an empty request.
    ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, room));
    if (n < 0) {
      if (errno == EINTR) continue;
      throwFileError("read", pathForErrors, errno);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > maximumBytes) throwFileError("read", pathForErrors, EFBIG);
  }
  return out;
}

std::string readFileContents(const std::string& path) {
  UniqueFd fd = openFile(path, O_RDONLY | O_NOFOLLOW);
  return readAll(fd.get(), path);
}

std::string readFileContents(const std::string& path, std::size_t maximumBytes) {
  UniqueFd fd = openFile(path, O_RDONLY | O_NOFOLLOW);
  return readAll(fd.get(), path, maximumBytes);
}

void writeFileContents(const std::string& path, std::string_view bytes, unsigned mode) {
  UniqueFd fd = openFile(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, static_cast<mode_t>(mode));
  writeAll(fd.get(), bytes, path);
  // Closed by hand because `close` can report a late write error.
  if (::close(fd.release()) != 0) throwFileError("close", path, errno);
}

void writeAll(int fd, std::string_view bytes, const std::string& pathForErrors) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  // A write may take only part of the bytes; empty input makes no call.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwFileError("write", pathForErrors, errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void fsyncFd(int fd, const std::string& pathForErrors) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) throwFileError("fsync", pathForErrors, errno);
  }
}

void fsyncPath(const std::string& path) {
  // Looked up first to choose the flags. A symbolic link gets the plain ones and then fails to
  // open because of O_NOFOLLOW.
  auto st = lstatPath(path);
  if (!st) throwFileError("fsync", path, ENOENT);
  int flags = S_ISDIR(st->st_mode) ? (O_RDONLY | O_DIRECTORY) : O_RDONLY;
  UniqueFd fd = openFile(path, flags | O_NOFOLLOW);
  fsyncFd(fd.get(), path);
}

}  // namespace korvello
