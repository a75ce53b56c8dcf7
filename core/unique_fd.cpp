/*
 * Closes an owned descriptor, with or without reporting failure, and opens files into new owners,
 * retrying opens that a signal interrupts.
 */
#include "core/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/eintr.h"
#include "core/file_error.h"

namespace korvello {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

void UniqueFd::close(const std::string& pathForErrors) {
  if (fd_ < 0) return;
  // Ownership is given up before the close, so if the error throws, the destructor does not close
  // the same number again, which may by then belong to another file.
  int fd = release();
  // EINTR is neither reported nor retried: on Linux the descriptor is already gone.
  if (::close(fd) != 0 && errno != EINTR) throwFileError("close", pathForErrors, errno);
}

UniqueFd openFile(const std::string& path, int flags, mode_t mode) {
  const int fd = retryingOnInterrupt([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
  if (fd < 0) throwFileError("open", path, errno);
  return UniqueFd(fd);
}

UniqueFd openFileAt(int dirFd, const std::string& name, int flags, mode_t mode, const std::string& pathForErrors) {
  const int fd = retryingOnInterrupt([&] { return ::openat(dirFd, name.c_str(), flags | O_CLOEXEC, mode); });
  if (fd < 0) throwFileError("open", pathForErrors, errno);
  return UniqueFd(fd);
}

}  // namespace korvello
