/*
 * Takes an exclusive flock on a lock file and ties it to an object's lifetime, with failures
 * turned into typed errors. `acquire` opens the path, checks what it opened and then tries the
 * lock. Until the object exists nothing owns the descriptor, so the failure branches after the
 * open close it by hand. From then on `release` and the destructor share one path, guarded by
 * `stateLock_` and `isClosed_`.
 */
#include "services/model_resources/model_installation_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

namespace korvello {

ModelInstallationLockError::ModelInstallationLockError(Kind kind, std::string message, std::string operation,
                                                       std::string path, int errnoValue)
    : Error("ModelInstallationLockError", static_cast<int>(kind), std::move(message)),
      kind_(kind),
      operation_(std::move(operation)),
      path_(std::move(path)),
      errno_(errnoValue) {}

ModelInstallationLockError ModelInstallationLockError::fileSystem(std::string operation, std::string path,
                                                                  int errnoValue) {
  // The message is formatted first, because the next line moves `operation` and `path` away.
  std::string message = fmt::format("{} {}: errno {}", operation, path, errnoValue);
  return {Kind::fileSystem, std::move(message), std::move(operation), std::move(path), errnoValue};
}

ModelInstallationLockError ModelInstallationLockError::busy(std::string path) {
  // A braced list is evaluated left to right, so the message reads `path` before the move.
  return {Kind::busy, fmt::format("The lock {} is held by another process", path), {}, std::move(path), 0};
}

ModelInstallationLockError ModelInstallationLockError::invalidLockFile(std::string path) {
  return {Kind::invalidLockFile, fmt::format("The lock path {} is not a regular file", path), {}, std::move(path), 0};
}

std::unique_ptr<ModelInstallationLock> ModelInstallationLock::acquire(const std::string& path) {
  int fd;
  do {
    // `O_CLOEXEC` keeps the descriptor out of programs started later; an inherited copy would
    // share the open file description and could hold the lock after this process is gone.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw ModelInstallationLockError::fileSystem("open-lock", path, errno);

  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw ModelInstallationLockError::invalidLockFile(path);
  }

  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    // Saved here because `close` may overwrite `errno`.
    int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) throw ModelInstallationLockError::busy(path);
    throw ModelInstallationLockError::fileSystem("flock", path, error);
  }
  return std::unique_ptr<ModelInstallationLock>(new ModelInstallationLock(fd));
}

ModelInstallationLock::~ModelInstallationLock() { release(); }

void ModelInstallationLock::release() {
  std::lock_guard lock(stateLock_);
  // After the first close the number may belong to another open file, which a second close would
  // hit.
  if (isClosed_) return;
  isClosed_ = true;
  ::flock(descriptor_, LOCK_UN);
  ::close(descriptor_);
}

bool ModelInstallationLock::isClosed() const {
  std::lock_guard lock(stateLock_);
  return isClosed_;
}

}  // namespace korvello
