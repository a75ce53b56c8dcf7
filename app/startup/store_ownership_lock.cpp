/*
 * Gives one process the ownership of a data root, or refuses with `OwnershipError`. The
 * constructor resolves the root, creates it, takes the lock file and only then asks whether
 * another writer is running. By default that question goes to the process list, where a writer is
 * a live process with this executable's name that holds the same lock file.
 */
#include "app/startup/store_ownership_lock.h"

#include <unistd.h>

#include "core/durable_write.h"
#include "core/file_path.h"
#include "core/posix_file.h"
#include "model_resources/model_installation_lock.h"

namespace korvello {
namespace {

// Used for the name comparison when the path of the running executable cannot be determined.
constexpr std::string_view kBuiltInExecutableName = "korvello";

class RealFileSystem final : public StoreOwnershipLock::FileSystem {
public:
  void createDirectories(const std::string& directory) override {
    korvello::createDirectories(*DurableFileSystem::production(), FileURL::directory(directory), 0700);
  }
  std::unique_ptr<ModelInstallationLock> acquire(const std::string& path) override {
    return ModelInstallationLock::acquire(path);
  }
};

}  // namespace

const std::shared_ptr<StoreOwnershipLock::FileSystem>& StoreOwnershipLock::FileSystem::real() {
  static const std::shared_ptr<FileSystem> real = std::make_shared<RealFileSystem>();
  return real;
}

StoreOwnershipLock::StoreOwnershipLock(const FileURL& root, std::function<bool()> isAnotherWriterRunning,
                                       FileSystem& fileSystem) {
  // The lock protects the real directory, whatever link leads to it.
  const FileURL resolvedRoot = FileURL::directory(resolvingSymlinksInPath(root.fileSystemPath()));
  fileSystem.createDirectories(resolvedRoot.fileSystemPath());
  FileURL lockFile = resolvedRoot.appending(kLockFileName, false);
  auto lock = fileSystem.acquire(lockFile.fileSystemPath());
  // A function given by the caller replaces the process scan; an empty one selects it.
  bool anotherWriter = isAnotherWriterRunning ? isAnotherWriterRunning() : isAnotherInstanceRunning(lockFile);
  if (anotherWriter) {
    // Gives the lock file back before the refusal; the members are still unset at this point.
    lock->release();
    throw OwnershipError();
  }
  lock_ = std::move(lock);
  lockFilePath_ = std::move(lockFile);
}

StoreOwnershipLock::~StoreOwnershipLock() = default;

// An error from `runningProcesses` passes on to the caller, unlike in `lockHolder`.
bool StoreOwnershipLock::isAnotherInstanceRunning(const FileURL& lockFilePath) {
  std::string executable = currentExecutablePath();
  std::string name = executable.empty() ? std::string(kBuiltInExecutableName) : lastPathComponent(executable);
  return isAnotherInstanceRunning(runningProcesses(), ::getpid(), name,
                                  [&lockFilePath](pid_t pid) { return holdsFileLock(pid,
                                                                                    lockFilePath.fileSystemPath()); });
}

// Looks for a holder under any executable name. An empty result also covers an unreadable process
// list, so it does not prove that the lock is free.
std::optional<RunningProcess> StoreOwnershipLock::lockHolder(const FileURL& lockFilePath) {
  std::vector<RunningProcess> processes;
  try {
    processes = runningProcesses();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const pid_t self = ::getpid();
  for (const RunningProcess& process : processes) {
    if (process.pid != self && !process.isTerminated && holdsFileLock(process.pid,
                                                                      lockFilePath.fileSystemPath())) return process;
  }
  return std::nullopt;
}

bool StoreOwnershipLock::isAnotherInstanceRunning(const std::vector<RunningProcess>& processes, pid_t currentPid,
                                                  std::string_view executableName,
                                                  const std::function<bool(pid_t)>& holdsLock) {
  for (const auto& process : processes) {
    if (process.pid == currentPid) continue;
    // Only the last path component counts, so copies of the program in different directories match
    // each other.
    if (lastPathComponent(process.executablePath) != executableName) continue;
    if (process.isTerminated) continue;
    // Only a writer counts: a copy that runs without the lock (one that lost
    // the race and shows its refusal) must not make this holder refuse too.
    if (holdsLock(process.pid)) return true;
  }
  return false;
}

}  // namespace korvello
