#include "app/startup/store_ownership_lock.h"

#include <unistd.h>

#include "core/file_path.h"
#include "core/posix_file.h"
#include "services/model_resources/model_installation_lock.h"

namespace korvello {
namespace {

constexpr std::string_view kBuiltInExecutableName = "korvello";

}  // namespace

StoreOwnershipLock::StoreOwnershipLock(const std::string& root, std::function<bool()> isAnotherWriterRunning) {
  // The lock protects the real directory, whatever link leads to it.
  std::string resolvedRoot = resolvingSymlinksInPath(root);
  createDirectories(resolvedRoot, 0700);
  std::string lockPath = joinPath(resolvedRoot, kLockFileName);
  auto lock = ModelInstallationLock::acquire(lockPath);
  bool anotherWriter = isAnotherWriterRunning ? isAnotherWriterRunning() : isAnotherInstanceRunning();
  if (anotherWriter) {
    lock->release();
    throw OwnershipError();
  }
  lock_ = std::move(lock);
  lockFilePath_ = std::move(lockPath);
}

StoreOwnershipLock::~StoreOwnershipLock() = default;

bool StoreOwnershipLock::isAnotherInstanceRunning() {
  std::string executable = currentExecutablePath();
  std::string name = executable.empty() ? std::string(kBuiltInExecutableName) : lastPathComponent(executable);
  return isAnotherInstanceRunning(runningProcesses(), ::getpid(), name);
}

bool StoreOwnershipLock::isAnotherInstanceRunning(const std::vector<RunningProcess>& processes, pid_t currentPid,
                                                  std::string_view executableName) {
  for (const auto& process : processes) {
    if (process.pid == currentPid) continue;
    if (lastPathComponent(process.executablePath) != executableName) continue;
    if (!process.isTerminated) return true;
  }
  return false;
}

}  // namespace korvello
