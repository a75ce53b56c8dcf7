#include "model_resources/model_resource_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <set>
#include <system_error>
#include <type_traits>
#include <vector>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/run_blocking.h"
#include "core/concurrency/task_handle.h"
#include "core/durable_write.h"
#include "core/eintr.h"
#include "core/file_error.h"
#include "core/posix_file.h"

namespace korvello {

using FSError = ModelResourceFileSystemError;

FSError::ModelResourceFileSystemError(Case c, std::string message, std::int64_t required, std::int64_t available,
                                      std::string operation, std::string path, std::int32_t code)
    : Error("ModelResourceFileSystemError", static_cast<int>(c), std::move(message)),
      case_(c),
      required_(required),
      available_(available),
      operation_(std::move(operation)),
      path_(std::move(path)),
      code_(code) {}

FSError FSError::insufficientSpace(std::int64_t required, std::int64_t available) {
  return {Case::insufficientSpace,
          fmt::format("insufficientSpace: {} bytes required, {} available", required, available),
          required,
          available,
          {},
          {},
          0};
}

FSError FSError::posix(std::string operation, std::string path, std::int32_t code) {
  std::string message = fmt::format("posix: {} {} errno {}", operation, path, code);
  return {Case::posix, std::move(message), 0, 0, std::move(operation), std::move(path), code};
}

FSError FSError::destinationAlreadyExists() {
  return {Case::destinationAlreadyExists, "destinationAlreadyExists", 0, 0, {}, {}, 0};
}

FSError FSError::invalidStagingRoot(const std::string& path) {
  return {Case::invalidStagingRoot, fmt::format("invalidStagingRoot: {}", path), 0, 0, {}, {}, 0};
}

FSError FSError::outOfSpace() { return {Case::outOfSpace, "outOfSpace", 0, 0, {}, {}, 0}; }

namespace {

bool lstatIs(const std::string& path, mode_t type, bool* exists = nullptr) {
  struct stat st {};
  bool found = ::lstat(path.c_str(), &st) == 0;
  if (exists) *exists = found;
  return found && (st.st_mode & S_IFMT) == type;
}

void synchronizeFileProduction(const FileURL& file) {
  // O_NONBLOCK: a FIFO planted where a file belongs fails the type check below
  // instead of blocking the open; regular files are unaffected.
  int fd = retryingOnInterrupt(
      [&] { return ::open(file.fileSystemPath().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK); });
  if (fd < 0) throw FSError::posix("open-file", file.fileSystemPath(), errno);
  UniqueFd owner(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw FSError::posix("fsync-file", file.fileSystemPath(), errno);
  // No call failed here: EINVAL says the object is not a file we flush.
  if (!S_ISREG(st.st_mode)) throw FSError::posix("fsync-file", file.fileSystemPath(), EINVAL);
  if (retryingOnInterrupt([&] { return ::fsync(fd); }) != 0) throw FSError::posix("fsync-file", file.fileSystemPath(),
                                                                                  errno);
}

void synchronizeDirectoryProduction(const FileURL& directory) {
  int fd = retryingOnInterrupt(
      [&] { return ::open(directory.fileSystemPath().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
  if (fd < 0) throw FSError::posix("open-directory", directory.fileSystemPath(), errno);
  UniqueFd owner(fd);
  if (retryingOnInterrupt([&] { return ::fsync(fd); }) != 0)
    throw FSError::posix("fsync-directory", directory.fileSystemPath(), errno);
}

void renameWithoutReplacingProduction(const FileURL& source, const FileURL& destination) {
  checkCancellation();
  // Never a replacing rename: a resource that appeared at the final place
  // meanwhile, from another writer or the user, stays as it is.
  int error = renameWithoutReplacing(source.fileSystemPath(), destination.fileSystemPath());
  if (error == 0) return;
  if (error == EEXIST) throw FSError::destinationAlreadyExists();
  throw FSError::posix("rename", destination.fileSystemPath(), error);
}

std::optional<std::int64_t> availableCapacityProduction(const FileURL& url) {
  struct statvfs info {};
  if (::statvfs(url.fileSystemPath().c_str(), &info) != 0) throwFileError("statvfs", url.fileSystemPath(), errno);
  // f_bavail: what an unprivileged writer may still use, not the root reserve.
  unsigned __int128 bytes = static_cast<unsigned __int128>(info.f_bavail) * info.f_frsize;
  constexpr auto kMax = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(bytes, kMax));
}

// Removes the entry `name` of the open directory `parentFd`; a directory is
// emptied through descriptors opened with O_NOFOLLOW, so the walk never
// leaves the tree through a link, even one swapped in meanwhile.
void removeEntryAt(int parentFd, const std::string& name, const std::string& path) {
  if (::unlinkat(parentFd, name.c_str(), 0) == 0) return;
  int error = errno;
  struct stat st {};
  bool isDirectory = (error == EISDIR || error == EPERM) &&
                     ::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
  if (!isDirectory) throwFileError("unlink", path, error);
  UniqueFd directory = openFileAt(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0, path);
  for (const std::string& child : directoryEntryNames(directory.get(), path)) {
    removeEntryAt(directory.get(), child, joinPath(path, child));
  }
  if (::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) != 0) throwFileError("rmdir", path, errno);
}

void removeItemProduction(const FileURL& url) {
  const std::string parent = url.deletingLastPathComponent().fileSystemPath();
  UniqueFd parentFd = openFile(parent, O_RDONLY | O_DIRECTORY);
  removeEntryAt(parentFd.get(), url.lastPathComponent(), url.fileSystemPath());
}

// Runs blocking work on a detached task of utility priority (the work sees
// that task's cancellation flag, not the caller's).
template <class Fn>
auto runDetached(Fn fn) {
  using R = std::invoke_result_t<Fn&>;
  return spawnDetached(TaskPriority::utility, [fn = std::move(fn)]() mutable -> Task<R> {
    co_return co_await runBlocking(std::move(fn));
  });
}

bool isFullVolumeErrno(int code) { return code == ENOSPC || code == EDQUOT; }

}  // namespace

ModelResourceFileOperations ModelResourceFileOperations::production() {
  return {synchronizeFileProduction, synchronizeDirectoryProduction, renameWithoutReplacingProduction,
          availableCapacityProduction, removeItemProduction};
}

ModelResourceFileSystem::ModelResourceFileSystem(FileURL modelsDirectory, ModelResourceFileOperations operations)
    : modelsDirectory_(std::move(modelsDirectory)), operations_(std::move(operations)) {
  modelsDirectory_.isDirectory = true;
}

FileURL ModelResourceFileSystem::stagingRoot() const { return modelsDirectory_.appending(kStagingDirectoryName, true); }

FileURL ModelResourceFileSystem::finalURL(const ModelResourceDescriptor& descriptor) const {
  return korvello::finalURL(descriptor, modelsDirectory_);
}

void ModelResourceFileSystem::prepareDirectory(const FileURL& url) const {
  bool exists = false;
  if (lstatIs(url.fileSystemPath(), S_IFDIR, &exists)) return;
  if (exists) throw FSError::invalidStagingRoot(url.fileSystemPath());
  createDirectories(url.fileSystemPath(), 0700);
  if (!lstatIs(url.fileSystemPath(), S_IFDIR)) throw FSError::invalidStagingRoot(url.fileSystemPath());
}

FileURL ModelResourceFileSystem::createAttemptDirectory(const Uuid& attemptID) const {
  prepareDirectory(modelsDirectory_);
  FileURL staging = stagingRoot();
  prepareDirectory(staging);
  FileURL attempt = staging.appending(std::string(kAttemptPrefix) + attemptID.lowercaseString(), true);
  // One mkdir, no parents: an attempt directory is always a new one.
  if (::mkdir(attempt.fileSystemPath().c_str(), 0700) != 0) throw FSError::posix("mkdir", attempt.fileSystemPath(),
                                                                                 errno);
  return attempt;
}

FileURL ModelResourceFileSystem::preparePayloadLocation(const ModelResourceDescriptor& descriptor,
                                                        const FileURL& attemptDirectory) const {
  FileURL resourceDirectory = attemptDirectory.appending(descriptor.id, true);
  prepareDirectory(resourceDirectory);
  bool isDirectory = descriptor.kind == ModelResourceDescriptor::Kind::directory;
  FileURL payload = resourceDirectory.appending(kPayloadName, isDirectory);
  if (isDirectory) prepareDirectory(payload);
  return payload;
}

void ModelResourceFileSystem::prepareParentDirectory(const FileURL& url) const {
  prepareDirectory(url.deletingLastPathComponent());
}

void ModelResourceFileSystem::synchronizeFiles(const ModelResourceDescriptor& descriptor, const FileURL& root) const {
  for (const auto& file : descriptor.files) {
    checkCancellation();
    operations_.synchronizeFile(fileURL(descriptor, file, root));
  }
}

void ModelResourceFileSystem::synchronizeDirectories(const ModelResourceDescriptor& descriptor,
                                                     const FileURL& root) const {
  std::set<std::string> directories{root.fileSystemPath()};
  const std::string rootParent = root.deletingLastPathComponent().fileSystemPath();
  for (const auto& file : descriptor.files) {
    std::string directory = root.appending(file.relativePath, false).deletingLastPathComponent().fileSystemPath();
    while (directory != rootParent) {
      directories.insert(directory);
      if (directory == root.fileSystemPath()) break;
      std::string parent = parentPath(directory);
      if (parent == directory) break;
      directory = std::move(parent);
    }
  }
  // Deepest first: a directory's entry in its parent is flushed only after
  // the directory itself, so no flushed entry names unflushed content.
  std::vector<std::string> ordered(directories.begin(), directories.end());
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& directory : ordered) {
    checkCancellation();
    operations_.synchronizeDirectory(FileURL::directory(directory));
  }
}

void ModelResourceFileSystem::synchronizeStagedResource(const ModelResourceDescriptor& descriptor,
                                                        const FileURL& payload) const {
  synchronizeFiles(descriptor, payload);
  if (descriptor.kind == ModelResourceDescriptor::Kind::directory) synchronizeDirectories(descriptor, payload);
}

void ModelResourceFileSystem::synchronizeInstalledResource(const ModelResourceDescriptor& descriptor,
                                                           const FileURL& finalURL) const {
  synchronizeFiles(descriptor, finalURL);
  if (descriptor.kind == ModelResourceDescriptor::Kind::directory) synchronizeDirectories(descriptor, finalURL);
  operations_.synchronizeDirectory(modelsDirectory_);
}

void ModelResourceFileSystem::removeAttemptDirectories() const {
  // The models directory is checked too: through a link in its place, the
  // staging root would be someone else's directory.
  bool exists = false;
  if (!lstatIs(modelsDirectory_.fileSystemPath(), S_IFDIR, &exists)) {
    if (exists) throw FSError::invalidStagingRoot(modelsDirectory_.fileSystemPath());
    return;
  }
  FileURL staging = stagingRoot();
  if (!lstatIs(staging.fileSystemPath(), S_IFDIR, &exists)) {
    if (exists) throw FSError::invalidStagingRoot(staging.fileSystemPath());
    return;
  }
  for (const std::string& name : directoryEntryNames(staging.fileSystemPath())) {
    if (!name.starts_with(kAttemptPrefix)) continue;
    if (!Uuid::parse(std::string_view(name).substr(kAttemptPrefix.size()))) continue;
    FileURL entry = staging.appending(name, true);
    if (lstatIs(entry.fileSystemPath(), S_IFDIR)) operations_.removeItem(entry);
  }
  removeStagingRootIfEmpty();
}

void ModelResourceFileSystem::removeStagingRootIfEmpty() const {
  // rmdir removes only an empty directory and never follows a link: what
  // anyone else put there stays, and so does the root then.
  (void)::rmdir(stagingRoot().fileSystemPath().c_str());
}

std::optional<std::int64_t> ModelResourceFileSystem::availableCapacity() const {
  return operations_.availableCapacity(modelsDirectory_);
}

bool ModelResourceFileSystem::removeItemReportingFailure(const FileURL& url) const {
  try {
    operations_.removeItem(url);
    return false;
  } catch (...) {
    return true;
  }
}

bool ModelResourceFileSystem::isOutOfSpace(const std::exception& error) {
  if (const auto* file = dynamic_cast<const FileError*>(&error)) {
    if (isFullVolumeErrno(file->errnoValue())) return true;
  } else if (const auto* fileSystem = dynamic_cast<const FSError*>(&error)) {
    if (fileSystem->errorCase() == FSError::Case::outOfSpace) return true;
    if (fileSystem->errorCase() == FSError::Case::posix && isFullVolumeErrno(fileSystem->code())) return true;
  } else if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
    const auto& category = system->code().category();
    if ((category == std::generic_category() || category == std::system_category()) &&
        isFullVolumeErrno(system->code().value())) {
      return true;
    }
  }
  if (const auto* nested = dynamic_cast<const std::nested_exception*>(&error)) return isOutOfSpace(nested->nested_ptr());
  return false;
}

bool ModelResourceFileSystem::isOutOfSpace(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    return isOutOfSpace(caught);
  } catch (...) {
    return false;
  }
}

Task<void> ModelResourceFileSystem::synchronizeInstalledResource(ModelResourceDescriptor descriptor) const {
  ModelResourceFileSystem fileSystem = *this;
  FileURL destination = finalURL(descriptor);
  auto work = runDetached([fileSystem, descriptor = std::move(descriptor), destination] {
    fileSystem.synchronizeInstalledResource(descriptor, destination);
  });
  co_await work.value();
}

Task<bool> ModelResourceFileSystem::removeItem(FileURL url) const {
  ModelResourceFileSystem fileSystem = *this;
  auto work = runDetached([fileSystem, url = std::move(url)] { return fileSystem.removeItemReportingFailure(url); });
  co_return co_await work.value();
}

Task<void> ModelResourceFileSystem::publish(ModelResourceDescriptor descriptor, FileURL payload) const {
  // Checked here as well: the rename's own check would see only the detached
  // task, which may already be running when the caller's cancellation lands.
  checkCancellation();
  auto rename = operations_.renameWithoutReplacing;
  auto work = runDetached([rename, payload = std::move(payload), destination = finalURL(descriptor)] {
    rename(payload, destination);
  });
  Task<void> waiting = withCancellationHandler([work] { work.cancel(); }, [work] { return work.value(); });
  co_await std::move(waiting);
}

Task<void> ModelResourceFileSystem::moveAside(ModelResourceDescriptor descriptor,
                                              FileURL attemptResourceDirectory) const {
  auto rename = operations_.renameWithoutReplacing;
  auto work = runDetached([rename, source = finalURL(descriptor),
                           destination = attemptResourceDirectory.appending(kReplacedName, false)] {
    rename(source, destination);
  });
  co_await work.value();
}

Task<void> ModelResourceFileSystem::removeStagingRootIfEmptyAsync() const {
  ModelResourceFileSystem fileSystem = *this;
  auto work = runDetached([fileSystem] { fileSystem.removeStagingRootIfEmpty(); });
  co_await work.value();
}

Task<void> ModelResourceFileSystem::synchronizeModelsDirectory() const {
  auto synchronize = operations_.synchronizeDirectory;
  auto work = runDetached([synchronize, directory = modelsDirectory_] { synchronize(directory); });
  co_await work.value();
}

}  // namespace korvello
