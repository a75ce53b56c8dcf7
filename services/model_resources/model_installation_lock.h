// `ModelInstallationLock`: an exclusive, non-blocking advisory lock (flock)
// held on an open lock file for as long as the object lives.
//
// The lock never waits: a lock held elsewhere is reported at once as `busy`.
// Because it is a flock lock it belongs to the open file description, so a
// second acquisition in the same process is refused too.
//
// Thread rule: `release()` and the destructor may race from any threads; the
// state lock makes the release happen once. Ownership rule: the object owns
// the descriptor; the lock file itself stays on disk.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "core/error.h"

namespace korvello {

class ModelInstallationLockError : public Error {
public:
  enum class Kind { fileSystem = 0, busy = 1, invalidLockFile = 2 };

  static ModelInstallationLockError fileSystem(std::string operation, std::string path, int errnoValue);
  static ModelInstallationLockError busy(std::string path);
  static ModelInstallationLockError invalidLockFile(std::string path);

  Kind kind() const { return kind_; }
  // Set for `fileSystem` only.
  const std::string& operation() const { return operation_; }
  const std::string& path() const { return path_; }
  int errnoValue() const { return errno_; }

private:
  ModelInstallationLockError(Kind kind, std::string message, std::string operation, std::string path, int errnoValue);
  Kind kind_;
  std::string operation_;
  std::string path_;
  int errno_;
};

class ModelInstallationLock {
public:
  // Opens (creating, mode 0600, never through a symbolic link) and locks the
  // file at `path`. Throws `ModelInstallationLockError`.
  static std::unique_ptr<ModelInstallationLock> acquire(const std::string& path);

  ~ModelInstallationLock();
  ModelInstallationLock(const ModelInstallationLock&) = delete;
  ModelInstallationLock& operator=(const ModelInstallationLock&) = delete;

  // Unlocks and closes the descriptor; a second release does nothing.
  void release();
  bool isClosed() const;

private:
  explicit ModelInstallationLock(int descriptor) : descriptor_(descriptor) {}

  const int descriptor_;
  mutable std::mutex stateLock_;
  bool isClosed_ = false;  // guarded by stateLock_
};

}  // namespace korvello
