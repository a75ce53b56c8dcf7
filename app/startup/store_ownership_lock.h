// `StoreOwnershipLock`: the single-writer lock of the application-data root.
//
// Holding it means this process alone may write "records.store", the record
// directories and every service file of the root. It is an exclusive flock
// on ".store-ownership.lock" inside the resolved root, plus a refusal while
// another running copy of the application still holds a lock on that root's
// lock file (a copy that locked a lock file deleted since, which the flock
// alone cannot see). A copy that merely runs, for example one that lost the
// race for the lock and shows its refusal, never makes the holder refuse.
// Start-up keeps the object for the life of the process.
//
// Main actor only (start-up). Ownership rule: the object owns the file lock
// and releases it when destroyed; the lock file is never removed.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/file_url.h"
#include "platform/process/running_processes.h"

namespace korvello {

class ModelInstallationLock;

class StoreOwnershipLock {
public:
  class OwnershipError : public Error {
  public:
    enum class Kind { olderWriter = 0 };
    OwnershipError() : Error("StoreOwnershipLock.OwnershipError", 0, "Another copy of Korvello is running") {}
    Kind kind() const { return Kind::olderWriter; }
  };

  // The file-system calls of taking the lock; tests inject failures here.
  class FileSystem {
  public:
    virtual ~FileSystem() = default;
    // The real calls; lives as long as the process.
    static const std::shared_ptr<FileSystem>& real();
    // Creates the directory and its missing parents, 0700; throws `FileError`.
    virtual void createDirectories(const std::string& directory) = 0;
    // Opens and locks the lock file; throws `ModelInstallationLockError`.
    virtual std::unique_ptr<ModelInstallationLock> acquire(const std::string& path) = 0;
  };

  static constexpr std::string_view kLockFileName = ".store-ownership.lock";

  // Creates the resolved root when missing, takes the file lock and runs the
  // running-copy check (`isAnotherInstanceRunning(lockFilePath)` when none is
  // given). Throws the directory-creation `FileError`,
  // `ModelInstallationLockError` or `OwnershipError`; a failed attempt holds
  // nothing.
  explicit StoreOwnershipLock(const FileURL& root, std::function<bool()> isAnotherWriterRunning = {},
                              FileSystem& fileSystem = *FileSystem::real());
  ~StoreOwnershipLock();
  StoreOwnershipLock(const StoreOwnershipLock&) = delete;
  StoreOwnershipLock& operator=(const StoreOwnershipLock&) = delete;

  // The path of the lock file that is held.
  const FileURL& lockFilePath() const { return lockFilePath_; }

  // True when another live process of this program holds a lock on
  // `lockFilePath`. A program is known by its executable's file name (the
  // built-in "korvello" when the own executable cannot be read).
  static bool isAnotherInstanceRunning(const FileURL& lockFilePath);
  // The decision over a process list: processes of `executableName` other
  // than `currentPid` that have not terminated and for which `holdsLock`
  // answers true.
  // The other live process that holds a lock on `lockFilePath`, when one
  // can be found among the user's processes.
  static std::optional<RunningProcess> lockHolder(const FileURL& lockFilePath);
  static bool isAnotherInstanceRunning(const std::vector<RunningProcess>& processes, pid_t currentPid,
                                       std::string_view executableName,
                                       const std::function<bool(pid_t)>& holdsLock);

private:
  std::unique_ptr<ModelInstallationLock> lock_;
  FileURL lockFilePath_;
};

}  // namespace korvello
