// `ModelInstallationLock`: an exclusive, non-blocking advisory lock (flock)
// held on an open lock file for as long as the object lives.
//
// The lock never waits: a lock held elsewhere is reported at once as `busy`.
// Because it is a flock lock it belongs to the open file description, so a
// second acquisition in the same process is refused too. The lock file is
// created empty (mode 0600) when absent and is never written or removed;
// the system drops the lock with the descriptor, also when the process dies.
//
// Thread rule: `acquire` may run on any thread (it blocks on the file
// system, never on the lock); `release()` and the destructor may race from
// any threads, and the state lock makes the release happen once. Ownership
// rule: the object owns the descriptor; the lock file stays on disk.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "core/error.h"
#include "core/file_lock.h"
#include "core/out_of_space.h"

namespace korvello {

class ModelInstallationLockError : public Error, public OutOfSpaceCause {
public:
  enum class Kind { fileSystem = 0, busy = 1, invalidLockFile = 2 };

  // `operation` is "open-lock" or "flock"; `errnoValue` the failed call's errno.
  static ModelInstallationLockError fileSystem(std::string operation, std::string path, int errnoValue);
  static ModelInstallationLockError busy(std::string path);
  static ModelInstallationLockError invalidLockFile(std::string path);

  Kind kind() const { return kind_; }
  // Set for `fileSystem` only.
  const std::string& operation() const { return operation_; }
  // The lock file's path; equality ignores it except for `fileSystem`.
  const std::string& path() const { return path_; }
  int errnoValue() const { return errno_; }
  bool isOutOfSpace() const noexcept override {
    return kind_ == Kind::fileSystem && isOutOfSpaceErrno(errno_);
  }

  friend bool operator==(const ModelInstallationLockError& a, const ModelInstallationLockError& b) {
    if (a.kind_ != b.kind_) return false;
    if (a.kind_ != Kind::fileSystem) return true;
    return a.operation_ == b.operation_ && a.path_ == b.path_ && a.errno_ == b.errno_;
  }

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
  // file at `path`. Throws `ModelInstallationLockError`; a failed acquisition
  // holds nothing.
  static std::unique_ptr<ModelInstallationLock> acquire(const std::string& path);

  ~ModelInstallationLock();
  ModelInstallationLock(const ModelInstallationLock&) = delete;
  ModelInstallationLock& operator=(const ModelInstallationLock&) = delete;

  // Unlocks and closes the descriptor; a second release does nothing.
  void release();
  bool isClosed() const;
  // The descriptor the lock is tied to; -1 once released.
  int descriptor() const;

private:
  explicit ModelInstallationLock(ScopedFileLock lock) : lock_(std::move(lock)) {}

  mutable std::mutex stateLock_;
  // Guarded by stateLock_.
  ScopedFileLock lock_;
  bool isClosed_ = false;
};

}  // namespace korvello
