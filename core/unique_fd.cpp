#include "core/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/file_error.h"

namespace korvello {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

void UniqueFd::close(const std::string& pathForErrors) {
  if (fd_ < 0) return;
  int fd = release();
  if (::close(fd) != 0 && errno != EINTR) throwFileError("close", pathForErrors, errno);
}

UniqueFd openFile(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throwFileError("open", path, errno);
  return UniqueFd(fd);
}

UniqueFd openFileAt(int dirFd, const std::string& name, int flags, mode_t mode, const std::string& pathForErrors) {
  int fd;
  do {
    fd = ::openat(dirFd, name.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throwFileError("open", pathForErrors, errno);
  return UniqueFd(fd);
}

}  // namespace korvello
