/*
 * Carries a model resource through its stages on disk: a private attempt directory under the
 * staging root, a flushed payload, a rename to the final place and a flush there. Blocking methods
 * do the work and turn many low-level file errors into `ModelResourceFileSystemError`; the `Task`
 * methods run them on a detached task and await it. Flushing the payload has to precede `publish`,
 * which does not flush by itself. Renames never replace, so an installed object must first be
 * moved aside. Leftover attempts are removed by name and type, and the staging root goes only when
 * empty.
 */
#include "model_resources/model_resource_file_system.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>
#include <type_traits>
#include <vector>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/run_blocking.h"
#include "core/concurrency/task_handle.h"
#include "core/durable_write.h"
#include "core/file_error.h"
#include "core/file_system.h"

namespace korvello {

using FSError = ModelResourceFileSystemError;

// Details that a case does not use are passed as 0 or an empty string by the factories below.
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
  // The message is formatted before `operation` and `path` are moved into the error.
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

// Whether `url` is an entry of `type`; `exists` says whether it is there at all.
bool entryIs(DurableFileSystem& fileSystem, const FileURL& url, FileStatus::Type type, bool* exists = nullptr) {
  std::optional<FileStatus> status = fileSystem.status(url);
  // Written in both outcomes, so a caller can tell an absent entry from one of the wrong type when
  // the function returns false.
  if (exists) *exists = status.has_value();
  return status && status->type == type;
}

// Runs blocking work on a detached task of utility priority (the work sees
// that task's cancellation flag, not the caller's).
template <class Fn>
auto runDetached(Fn fn) {
  using R = std::invoke_result_t<Fn&>;
  // `mutable` lets the body move `fn` out of the closure, which therefore can run only once.
  return spawnDetached(TaskPriority::utility, [fn = std::move(fn)]() mutable -> Task<R> {
    co_return co_await runBlocking(std::move(fn));
  });
}

// An exhausted quota counts like a full volume: in both cases the write fails for lack of room.
bool isFullVolumeErrno(int code) { return code == ENOSPC || code == EDQUOT; }

}  // namespace

ModelResourceFileSystem::ModelResourceFileSystem(FileURL modelsDirectory, std::shared_ptr<DurableFileSystem> fileSystem)
    : modelsDirectory_(std::move(modelsDirectory)), fileSystem_(std::move(fileSystem)) {
  // Set whatever the caller passed, because every other location here is built beneath this URL.
  modelsDirectory_.isDirectory = true;
}

void ModelResourceFileSystem::synchronizeFile(const FileURL& file) const {
  try {
    fileSystem_->synchronizeFile(file);
  } catch (const FileError& error) {
    // The operation name records which step failed; anything other than `open` is reported as the
    // flush. Exceptions that are not `FileError` pass through unchanged.
    throw FSError::posix(error.operation() == "open" ? "open-file" : "fsync-file", file.fileSystemPath(),
                         error.errnoValue());
  }
}

void ModelResourceFileSystem::synchronizeDirectory(const FileURL& directory) const {
  try {
    fileSystem_->synchronizeDirectory(directory);
  } catch (const FileError& error) {
    throw FSError::posix(error.operation() == "open" ? "open-directory" : "fsync-directory",
                         directory.fileSystemPath(), error.errnoValue());
  }
}

void ModelResourceFileSystem::renameWithoutReplacing(const FileURL& source, const FileURL& destination) const {
  // The last point at which cancellation can stop the move; once the rename has begun, it is not
  // interrupted.
  checkCancellation();
  // Never a replacing rename: a resource that appeared at the final place
  // meanwhile, from another writer or the user, stays as it is.
  try {
    fileSystem_->renameWithoutReplacing(source, destination);
  } catch (const FileError& error) {
    // An occupied destination gets its own case, so callers can tell it from a real input/output
    // failure without looking at errno values.
    if (error.errnoValue() == EEXIST) throw FSError::destinationAlreadyExists();
    // The path given is the destination's, even when the cause lies with the source, such as a
    // source that does not exist.
    throw FSError::posix("rename", destination.fileSystemPath(), error.errnoValue());
  }
}

FileURL ModelResourceFileSystem::stagingRoot() const { return modelsDirectory_.appending(kStagingDirectoryName, true); }

FileURL ModelResourceFileSystem::finalURL(const ModelResourceDescriptor& descriptor) const {
  // The qualification is needed: inside the class, the unqualified name finds the member, which
  // hides the free function.
  return korvello::finalURL(descriptor, modelsDirectory_);
}

// Accepts an existing directory as it is, without changing its mode, and creates a missing one
// with access for the owner only. Anything else at that place is an error and is left untouched.
void ModelResourceFileSystem::prepareDirectory(const FileURL& url) const {
  bool exists = false;
  if (entryIs(*fileSystem_, url, FileStatus::Type::directory, &exists)) return;
  if (exists) throw FSError::invalidStagingRoot(url.fileSystemPath());
  createDirectories(*fileSystem_, url, 0700);
  // Looked at again after creation, since another process may have put something else there
  // between the first look and this one.
  if (!entryIs(*fileSystem_, url, FileStatus::Type::directory)) throw FSError::invalidStagingRoot(url.fileSystemPath());
}

FileURL ModelResourceFileSystem::createAttemptDirectory(const Uuid& attemptID) const {
  // The order matters: each level is verified before the next is built in it, so a wrong entry in
  // place of the models directory is reported before anything is created beneath it.
  prepareDirectory(modelsDirectory_);
  FileURL staging = stagingRoot();
  prepareDirectory(staging);
  // `removeAttemptDirectories` recognises leftovers by this prefix followed by a UUID; a change to
  // the name here must be matched there, or old attempts would stay behind.
  FileURL attempt = staging.appending(std::string(kAttemptPrefix) + attemptID.lowercaseString(), true);
  // One mkdir, no parents: an attempt directory is always a new one.
  try {
    fileSystem_->createDirectory(attempt, 0700);
  } catch (const FileError& error) {
    // Using the same `attemptID` twice ends here with EEXIST while its directory is still present.
    throw FSError::posix("mkdir", attempt.fileSystemPath(), error.errnoValue());
  }
  return attempt;
}

FileURL ModelResourceFileSystem::preparePayloadLocation(const ModelResourceDescriptor& descriptor,
                                                        const FileURL& attemptDirectory) const {
  // Each resource gets its own subdirectory named by its identifier, so several resources can
  // share one attempt although all payloads have the same name.
  FileURL resourceDirectory = attemptDirectory.appending(descriptor.id, true);
  prepareDirectory(resourceDirectory);
  bool isDirectory = descriptor.kind == ModelResourceDescriptor::Kind::directory;
  FileURL payload = resourceDirectory.appending(kPayloadName, isDirectory);
  // For a file resource only the surrounding directory is made. The payload itself must stay
  // absent, because a download writes to a new file and refuses an existing destination.
  if (isDirectory) prepareDirectory(payload);
  return payload;
}

void ModelResourceFileSystem::prepareParentDirectory(const FileURL& url) const {
  // `publish` does not create parents, so a `finalRelativePath` with several components needs this
  // call before the rename.
  prepareDirectory(url.deletingLastPathComponent());
}

void ModelResourceFileSystem::synchronizeFiles(const ModelResourceDescriptor& descriptor, const FileURL& root) const {
  for (const auto& file : descriptor.files) {
    // Cancellation is noticed between files, not during a flush. It or a failed flush ends the
    // loop and leaves the remaining files unflushed.
    checkCancellation();
    synchronizeFile(fileURL(descriptor, file, root));
  }
}

// Collects every directory between each file and the root, then flushes each once. With root
// `/m/a` and files `x/y/f.bin` and `x/g.bin`, the set holds `/m/a`, `/m/a/x` and `/m/a/x/y`; their
// lengths 4, 6 and 8 put `/m/a/x/y` first and `/m/a` last.
void ModelResourceFileSystem::synchronizeDirectories(const ModelResourceDescriptor& descriptor,
                                                     const FileURL& root) const {
  // The root is entered up front, so it is flushed even when `files` is empty.
  std::set<std::string> directories{root.fileSystemPath()};
  const std::string rootParent = root.deletingLastPathComponent().fileSystemPath();
  for (const auto& file : descriptor.files) {
    std::string directory = root.appending(file.relativePath, false).deletingLastPathComponent().fileSystemPath();
    // The climb normally ends at the root. The test for the root's parent keeps a path that starts
    // there from adding it, and the test for an unchanged parent ends the loop at the top of the
    // file system.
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
  // Length is enough to order them: a directory's path is always longer than that of its
  // ancestors. The order among unrelated directories does not matter.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& directory : ordered) {
    checkCancellation();
    synchronizeDirectory(FileURL::directory(directory));
  }
}

void ModelResourceFileSystem::synchronizeStagedResource(const ModelResourceDescriptor& descriptor,
                                                        const FileURL& payload) const {
  // File contents go first, then the directories that name them. The models directory is not
  // flushed here, as the payload has not reached its final place yet.
  synchronizeFiles(descriptor, payload);
  if (descriptor.kind == ModelResourceDescriptor::Kind::directory) synchronizeDirectories(descriptor, payload);
}

void ModelResourceFileSystem::synchronizeInstalledResource(const ModelResourceDescriptor& descriptor,
                                                           const FileURL& finalURL) const {
  synchronizeFiles(descriptor, finalURL);
  if (descriptor.kind == ModelResourceDescriptor::Kind::directory) synchronizeDirectories(descriptor, finalURL);
  // Comes after everything beneath it, so the entry in the models directory is flushed once its
  // content already is.
  synchronizeDirectory(modelsDirectory_);
}

// Removes all attempt directories and cannot tell an abandoned one from one in use, so it must not
// run while an attempt is still under way. A missing models directory or staging root means there
// is nothing to do; another kind of entry in either place throws.
void ModelResourceFileSystem::removeAttemptDirectories() const {
  // The models directory is checked too: through a link in its place, the
  // staging root would be someone else's directory.
  bool exists = false;
  if (!entryIs(*fileSystem_, modelsDirectory_, FileStatus::Type::directory, &exists)) {
    if (exists) throw FSError::invalidStagingRoot(modelsDirectory_.fileSystemPath());
    return;
  }
  FileURL staging = stagingRoot();
  if (!entryIs(*fileSystem_, staging, FileStatus::Type::directory, &exists)) {
    if (exists) throw FSError::invalidStagingRoot(staging.fileSystemPath());
    return;
  }
  for (const std::string& name : fileSystem_->directoryEntries(staging)) {
    if (!name.starts_with(kAttemptPrefix)) continue;
    // The prefix alone is not enough: an entry whose remainder is no UUID was not made by
    // `createAttemptDirectory` and stays.
    if (!Uuid::parse(std::string_view(name).substr(kAttemptPrefix.size()))) continue;
    FileURL entry = staging.appending(name, true);
    if (entryIs(*fileSystem_, entry, FileStatus::Type::directory)) fileSystem_->removeItem(entry);
  }
  removeStagingRootIfEmpty();
}

void ModelResourceFileSystem::removeStagingRootIfEmpty() const {
  // rmdir removes only an empty directory and never follows a link: what
  // anyone else put there stays, and so does the root then.
  try {
    fileSystem_->removeDirectory(stagingRoot());
  } catch (const FileError&) {
  }
}

std::optional<std::int64_t> ModelResourceFileSystem::availableCapacity() const {
  return fileSystem_->availableCapacity(modelsDirectory_);
}

// The result is inverted compared with common usage: true means that the removal failed. No
// exception leaves this method, so it can be used while another error is being handled.
bool ModelResourceFileSystem::removeItemReportingFailure(const FileURL& url) const {
  try {
    fileSystem_->removeItem(url);
    return false;
  } catch (...) {
    return true;
  }
}

// Looks for a lack of space in the error itself and then, through `nested_ptr`, in the errors it
// wraps. A `posix` error with ENOSPC counts, and so does an unrelated error wrapping it;
// `insufficientSpace`, which reports a comparison of sizes, does not count by itself.
bool ModelResourceFileSystem::isOutOfSpace(const std::exception& error) {
  if (const auto* file = dynamic_cast<const FileError*>(&error)) {
    if (isFullVolumeErrno(file->errnoValue())) return true;
  } else if (const auto* fileSystem = dynamic_cast<const FSError*>(&error)) {
    if (fileSystem->errorCase() == FSError::Case::outOfSpace) return true;
    if (fileSystem->errorCase() == FSError::Case::posix && isFullVolumeErrno(fileSystem->code())) return true;
  } else if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
    const auto& category = system->code().category();
    // An error number has its errno meaning only in these two categories; the same number in
    // another category could stand for something else.
    if ((category == std::generic_category() || category == std::system_category()) &&
        isFullVolumeErrno(system->code().value())) {
      return true;
    }
  }
  // Runs after any of the branches above that found nothing, so a recognised type with another
  // code still has its cause examined.
  if (const auto* nested = dynamic_cast<const std::nested_exception*>(&error)) return isOutOfSpace(nested->nested_ptr());
  return false;
}

bool ModelResourceFileSystem::isOutOfSpace(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    // Rethrowing is the way to reach the object behind an `exception_ptr`. A null pointer is
    // excluded before, and an exception not derived from `std::exception` counts as no lack of
    // space.
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    return isOutOfSpace(caught);
  } catch (...) {
    return false;
  }
}

Task<void> ModelResourceFileSystem::synchronizeInstalledResource(ModelResourceDescriptor descriptor) const {
  // The work holds its own copy instead of `this`, because the detached task may still be running
  // when the awaiting side is gone.
  ModelResourceFileSystem fileSystem = *this;
  // Must be computed before `descriptor` is moved into the closure; afterwards its relative path
  // could be empty.
  FileURL destination = finalURL(descriptor);
  auto work = runDetached([fileSystem, descriptor = std::move(descriptor), destination] {
    fileSystem.synchronizeInstalledResource(descriptor, destination);
  });
  // No cancellation handler is installed, so the caller's cancellation does not reach the checks
  // between the flushes.
  co_await work.value();
}

Task<bool> ModelResourceFileSystem::removeItem(FileURL url) const {
  ModelResourceFileSystem fileSystem = *this;
  auto work = runDetached([fileSystem, url = std::move(url)] { return fileSystem.removeItemReportingFailure(url); });
  // Hands on the inverted result: true tells the awaiter that the item could not be removed.
  co_return co_await work.value();
}

Task<void> ModelResourceFileSystem::publish(ModelResourceDescriptor descriptor, FileURL payload) const {
  // Checked here as well: the rename's own check would see only the detached
  // task, which may already be running when the caller's cancellation lands.
  checkCancellation();
  ModelResourceFileSystem fileSystem = *this;
  auto work = runDetached([fileSystem, payload = std::move(payload), destination = finalURL(descriptor)] {
    fileSystem.renameWithoutReplacing(payload, destination);
  });
  // Forwards the caller's cancellation to the detached task, where the check before the rename
  // picks it up. A request arriving after that check no longer prevents the move.
  Task<void> waiting = withCancellationHandler([work] { work.cancel(); }, [work] { return work.value(); });
  co_await std::move(waiting);
}

// Makes room for `publish` by moving the installed object into the attempt's directory, which must
// already exist. Since the rename does not replace, a second call with the same directory fails
// while the first object is still there.
Task<void> ModelResourceFileSystem::moveAside(ModelResourceDescriptor descriptor,
                                              FileURL attemptResourceDirectory) const {
  ModelResourceFileSystem fileSystem = *this;
  auto work = runDetached([fileSystem, source = finalURL(descriptor),
                           destination = attemptResourceDirectory.appending(kReplacedName, false)] {
    fileSystem.renameWithoutReplacing(source, destination);
  });
  // Cancellation of the caller is not passed on, so a move that has been started is left to
  // finish.
  co_await work.value();
}

Task<void> ModelResourceFileSystem::removeStagingRootIfEmptyAsync() const {
  ModelResourceFileSystem fileSystem = *this;
  auto work = runDetached([fileSystem] { fileSystem.removeStagingRootIfEmpty(); });
  co_await work.value();
}

Task<void> ModelResourceFileSystem::synchronizeModelsDirectory() const {
  ModelResourceFileSystem fileSystem = *this;
  // Reads the directory from the captured copy, so the work does not depend on the lifetime of
  // `this`.
  auto work = runDetached([fileSystem] { fileSystem.synchronizeDirectory(fileSystem.modelsDirectory_); });
  co_await work.value();
}

}  // namespace korvello
