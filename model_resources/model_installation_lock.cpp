/*
 * Turns a path into a held flock in three steps: open the file, check that it is a regular one,
 * then lock it without waiting. A failure at any step becomes one of three error kinds, and the
 * returned object exists only if all steps succeeded. From then on a mutex and a closed flag
 * govern the descriptor, so explicit release and destruction share one path.
 */
#include "model_resources/model_installation_lock.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <optional>

#include "core/file_error.h"
#include "core/unique_fd.h"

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
  // Built before the return statement moves the strings it reads.
  std::string message = fmt::format("{} {}: {}", operation, path, errnoText(errnoValue));
  return {Kind::fileSystem, std::move(message), std::move(operation), std::move(path), errnoValue};
}

ModelInstallationLockError ModelInstallationLockError::busy(std::string path) {
  // Braces evaluate their elements from left to right, so the message is formatted before the path
  // is moved; parentheses wouldn't promise that order.
  return {Kind::busy, fmt::format("The lock {} is held by another process", path), {}, std::move(path), 0};
}

ModelInstallationLockError ModelInstallationLockError::invalidLockFile(std::string path) {
  return {Kind::invalidLockFile, fmt::format("The lock path {} is not a regular file", path), {}, std::move(path), 0};
}

std::unique_ptr<ModelInstallationLock> ModelInstallationLock::acquire(const std::string& path) {
  // O_NOFOLLOW: a link planted at the lock path fails here instead of
  // locking (or creating) whatever it points at.
  UniqueFd fd;
  try {
    // Without O_TRUNC an existing file keeps its content, and the mode applies just when the file
    // is created.
    fd = openFile(path, O_RDWR | O_CREAT | O_NOFOLLOW, S_IRUSR | S_IWUSR);
  } catch (const FileError& error) {
    throw ModelInstallationLockError::fileSystem("open-lock", path, error.errnoValue());
  }

  struct stat status {};
  // Asks the open descriptor, not the path, so the answer concerns the very file about to be
  // locked, even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    throw ModelInstallationLockError::invalidLockFile(path);
  }

  std::optional<ScopedFileLock> lock;
  try {
    lock = ScopedFileLock::lock(std::move(fd), ScopedFileLock::Kind::flock, ScopedFileLock::Mode::exclusive,
                                /*nonBlocking=*/true, path);
  } catch (const FileError& error) {
    throw ModelInstallationLockError::fileSystem("flock", path, error.errnoValue());
  }
  // An empty result means another holder has the lock; real failures arrived as exceptions above.
  if (!lock) throw ModelInstallationLockError::busy(path);
  // The constructor is private, so std::make_unique can't call it.
  return std::unique_ptr<ModelInstallationLock>(new ModelInstallationLock(std::move(*lock)));
}

ModelInstallationLock::~ModelInstallationLock() { release(); }

void ModelInstallationLock::release() {
  std::lock_guard guard(stateLock_);
  if (isClosed_) return;
  // The mutex stays held through the unlock, so a racing caller returns after the lock is really
  // gone.
  isClosed_ = true;
  lock_.unlock();  // flock(LOCK_UN), then close
}

bool ModelInstallationLock::isClosed() const {
  std::lock_guard guard(stateLock_);
  return isClosed_;
}

// The number is a snapshot: a release on another thread can close it right after this returns.
int ModelInstallationLock::descriptor() const {
  std::lock_guard guard(stateLock_);
  return isClosed_ ? -1 : lock_.fd();
}

}  // namespace korvello
