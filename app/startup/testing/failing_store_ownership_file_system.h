// The file-system calls of taking the store ownership lock, one of which
// fails as the test asks; the other is the real one.
//
//   environment.ownershipFileSystem = testing::FailingStoreOwnershipFileSystem::failingDirectory(EACCES);
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "app/startup/store_ownership_lock.h"
#include "core/file_error.h"
#include "model_resources/model_installation_lock.h"

namespace korvello::testing {

class FailingStoreOwnershipFileSystem final : public StoreOwnershipLock::FileSystem {
public:
  using LockError = std::function<ModelInstallationLockError(const std::string& path)>;

  // Creating the root fails with `errnoValue`, as `mkdir` would.
  static std::shared_ptr<FailingStoreOwnershipFileSystem> failingDirectory(int errnoValue) {
    auto made = std::make_shared<FailingStoreOwnershipFileSystem>();
    made->directoryErrno_ = errnoValue;
    return made;
  }
  // Taking the lock throws what `error` makes of the lock file's path.
  static std::shared_ptr<FailingStoreOwnershipFileSystem> failingLock(LockError error) {
    auto made = std::make_shared<FailingStoreOwnershipFileSystem>();
    made->lockError_ = std::move(error);
    return made;
  }

  void createDirectories(const std::string& directory) override {
    if (directoryErrno_ != 0) throwFileError("mkdir", directory, directoryErrno_);
    StoreOwnershipLock::FileSystem::real()->createDirectories(directory);
  }
  std::unique_ptr<ModelInstallationLock> acquire(const std::string& path) override {
    if (lockError_) throw lockError_(path);
    return StoreOwnershipLock::FileSystem::real()->acquire(path);
  }

private:
  int directoryErrno_ = 0;
  LockError lockError_;
};

}  // namespace korvello::testing
