// `UniqueFd`: the move-only owner of a file descriptor, and the opens that
// hand one out. Failures throw `FileError` (core/file_error.h). An object is
// used by one thread at a time.
#pragma once

#include <sys/types.h>

#include <string>

namespace korvello {

class UniqueFd {
public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);
  // Closes explicitly and reports a failed close (where a deferred write error surfaces).
  void close(const std::string& pathForErrors);

private:
  int fd_ = -1;
};

// open(2) with O_CLOEXEC added; throws on failure.
UniqueFd openFile(const std::string& path, int flags, mode_t mode = 0);
// openat(2) with O_CLOEXEC added; throws on failure (the path in errors is `pathForErrors`).
UniqueFd openFileAt(int dirFd, const std::string& name, int flags, mode_t mode, const std::string& pathForErrors);

}  // namespace korvello
