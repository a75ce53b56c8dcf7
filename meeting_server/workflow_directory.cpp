/*
 * Keeps the workflow's files below a library root, working relative to open directory handles.
 * `workflowDirectory` opens the root and descends with `folder`, which checks each directory it
 * opens; files are then created, replaced, read and removed through the result. A new file deletes
 * itself unless committed, and `replace` builds on that to swap in whole JSON files. Locks
 * normally wait, but inside a `CatalogLockScope` they try once and throw `WorkflowLockBusy`, which
 * `retryWhileWorkflowLockBusy` answers by running the work again. File errors mostly surface as
 * `MCPFailure::unavailable`.
 */
#include "meeting_server/workflow_directory.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <thread>
#include <utility>

#include "core/file_error.h"
#include "core/json.h"
#include "core/uuid.h"

namespace korvello::mcp {
namespace {

bool isMissing(const FileError& error) { return error.errnoValue() == ENOENT; }

// Removes everything inside the open directory `directory`, relative to
// handles only: a symbolic link inside is removed as a link and never
// followed, so the removal cannot leave the tree it was given.
void emptyDirectory(DurableFileSystem& fileSystem, const DirectoryHandle& directory) {
  // Other processes may remove entries meanwhile, so a name that has vanished counts as done at
  // each step, while other file errors end the removal.
  try {
    for (const auto& name : fileSystem.directoryEntries(directory)) {
      std::optional<FileStatus> status = fileSystem.status(directory, name);
      if (!status) continue;
      if (status->type == FileStatus::Type::directory) {
        std::unique_ptr<DirectoryHandle> child;
        try {
          child = fileSystem.openDirectory(directory, name);
        } catch (const FileError& error) {
          if (isMissing(error)) continue;
          throw;
        }
        // Depth first, because a directory can be removed only once it is empty. Each level keeps
        // its handle open while those below it are emptied.
        emptyDirectory(fileSystem, *child);
        try {
          fileSystem.removeDirectory(directory, name);
        } catch (const FileError& error) {
          if (!isMissing(error)) throw;
        }
      } else {
        try {
          fileSystem.removeFile(directory, name);
        } catch (const FileError& error) {
          if (!isMissing(error)) throw;
        }
      }
    }
  } catch (const FileError&) {
    raise(MCPFailure::unavailable);
  }
}

// "/lib/exports/" gives "exports", and text without a slash is returned whole. The result is a
// view into the argument, so callers copy it at once.
std::string_view lastComponent(std::string_view url) {
  while (url.size() > 1 && url.back() == '/') url.remove_suffix(1);
  auto slash = url.rfind('/');
  return slash == std::string_view::npos ? url : url.substr(slash + 1);
}

// Compact JSON with "/" written as "\/". Outside strings JSON has no "/", so
// every one in the text belongs to a string.
template <typename J>
std::string encodedJson(const J& value) {
  // dump() throws on a string that is not valid UTF-8. The callers encode before `replace` starts,
  // so no file has been touched by then.
  std::string compact = value.dump();
  std::string out;
  out.reserve(compact.size());
  for (char c : compact) {
    if (c == '/') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Fails unless `status` is that of a private regular file: the effective
// user's, one link, bits exactly 0600.
void validateRegularFile(const FileStatus& status) {
  // A second link would let the file be changed under another name. The mode must match exactly,
  // so even the stricter 0400 is refused.
  if (status.type != FileStatus::Type::regular || status.ownerID != ::geteuid() || status.linkCount != 1 ||
      status.permissions != 0600) {
    raise(MCPFailure::unavailable);
  }
}

// Returns what `step` returns and converts just `FileError`; other exceptions pass through
// unchanged.
template <typename Step>
auto unavailableOnFileError(Step&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const FileError&) {
    raise(MCPFailure::unavailable);
  }
}

}  // namespace

namespace {
// Per thread, so one thread's catalog scope does not alter how another thread waits.
thread_local bool catalogLockHeld = false;
}  // namespace

// Sets the flag without taking a lock. The previous value is kept so that scopes nest: when an
// inner one ends, the flag stays true until the outermost ends.
CatalogLockScope::CatalogLockScope() : outer_(catalogLockHeld) { catalogLockHeld = true; }
CatalogLockScope::~CatalogLockScope() { catalogLockHeld = outer_; }

// Runs `attempt` again from its start, so it must be repeatable. Whatever it held in its own scope
// is released before the pause, which gives the workflow lock's holder a chance to finish.
void retryWhileWorkflowLockBusy(const std::function<void()>& attempt, std::chrono::milliseconds bound) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + bound;
  std::chrono::milliseconds pause{1};
  for (;;) {
    try {
      attempt();
      return;
    } catch (const WorkflowLockBusy&) {
    }
    const Clock::time_point now = Clock::now();
    // Checked after a failed attempt, so even a bound of zero gives one try.
    if (now >= deadline) raise(MCPFailure::unavailable);
    // Pauses run 1, 2, 4, 8, 16, 32 and then 50 ms, cut to the time left. With a bound of 10 ms
    // they are about 1, 2, 4 and 3, followed by a last attempt.
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds{50});
  }
}

WorkflowLock::WorkflowLock(std::unique_ptr<LockFile> file, bool nonblocking, std::chrono::milliseconds timeout) {
  using namespace std::chrono_literals;
  // Waiting under the catalog lock would keep that lock from others for the whole timeout, so
  // there the lock is tried once.
  const bool onlyTry = nonblocking || catalogLockHeld;
  const bool taken =
      unavailableOnFileError([&] { return file->lock(LockFile::Mode::exclusive, onlyTry ? 0ms : timeout); });
  if (taken) {
    file_ = std::move(file);
    return;
  }
  file.reset();
  // Tested before the catalog flag, so a nonblocking caller never gets `WorkflowLockBusy`; it gets
  // an object whose `file_` is null.
  if (nonblocking) return;
  if (catalogLockHeld) throw WorkflowLockBusy();
  raise(MCPFailure::unavailable);
}

WorkflowDirectory::WorkflowDirectory(std::shared_ptr<DurableFileSystem> fileSystem, std::string url,
                                     std::unique_ptr<DirectoryHandle> handle, bool requirePrivate)
    : fileSystem_(std::move(fileSystem)), url_(std::move(url)) {
  // `workflowDirectory` passes null when the root could not be opened.
  if (!handle) raise(MCPFailure::unavailable);
  const FileStatus status = unavailableOnFileError([&] { return handle->status(); });
  // Read through the handle, so the directory checked is the one used later. Only the root is
  // opened without `requirePrivate`; it may be 0755, for example, but must still belong to the
  // effective user.
  if (status.type != FileStatus::Type::directory || status.ownerID != ::geteuid() ||
      (requirePrivate && status.permissions != 0700)) {
    raise(MCPFailure::unavailable);
  }
  handle_ = std::move(handle);
}

// With `isNew` the folder must not exist yet, with `create` an existing one is accepted, and with
// neither a missing folder gives nullopt.
std::optional<WorkflowDirectory> WorkflowDirectory::folder(std::string_view name, bool create, bool isNew) const {
  std::string path(name);
  if (create || isNew) {
    bool made = false;
    try {
      fileSystem_->createDirectory(*handle_, path, 0700);
      made = true;
    } catch (const FileError& error) {
      if (isNew || error.errnoValue() != EEXIST) raise(MCPFailure::unavailable);
    }
    // A new folder is only durable once its parent is: without this a power
    // cut could take the folder, and everything written in it, away.
    if (made) unavailableOnFileError([&] { fileSystem_->synchronizeDirectory(*handle_); });
  }
  std::unique_ptr<DirectoryHandle> opened;
  try {
    opened = fileSystem_->openDirectory(*handle_, path);
  } catch (const FileError& error) {
    // After a creation, a missing folder means that it was removed in between, which is a failure
    // and not an absence.
    if (isMissing(error) && !create && !isNew) return std::nullopt;
    raise(MCPFailure::unavailable);
  }
  std::string url = url_;
  if (url.empty() || url.back() != '/') url.push_back('/');
  url += path;
  return WorkflowDirectory(fileSystem_, std::move(url), std::move(opened), true);
}

// Nullopt means that there is no lock file and `create` is false. A busy lock with `nonblocking`
// still returns a value, so the optional alone does not show that the lock is held.
std::optional<WorkflowLock> WorkflowDirectory::lock(std::string_view name, bool create, bool nonblocking,
                                                    std::chrono::milliseconds timeout) const {
  const std::string path(name);
  std::unique_ptr<LockFile> file;
  try {
    file = fileSystem_->openLockFile(*handle_, path, LockFile::Opening::existing);
  } catch (const FileError& error) {
    if (!isMissing(error)) raise(MCPFailure::unavailable);
    if (!create) return std::nullopt;
  }
  // Creating opens one that another process made meanwhile as well.
  if (!file) file = unavailableOnFileError([&] {
    return fileSystem_->openLockFile(*handle_, path, LockFile::Opening::creating);
  });
  // Checked before locking, so no time is spent waiting on a file that would be refused.
  validateRegularFile(unavailableOnFileError([&] { return file->status(); }));
  return WorkflowLock(std::move(file), nonblocking, timeout);
}

WorkflowFile WorkflowDirectory::create(std::string_view name) const {
  const std::string path(name);
  // An existing name is never touched: only a file this call created is removed.
  std::unique_ptr<WritableFile> created =
      unavailableOnFileError([&] { return fileSystem_->createFile(*handle_, path, 0600); });
  // Wrapped before the checks below, so that a failing one removes the new file through the
  // destructor. The object refers to this directory's handle and must not outlive it.
  WorkflowFile file(*fileSystem_, *handle_, path, std::move(created));
  std::optional<FileStatus> status;
  try {
    status = fileSystem_->status(*handle_, path);
  } catch (const FileError&) {
  }
  if (!status) raise(MCPFailure::unavailable);
  validateRegularFile(*status);
  return file;
}

void WorkflowDirectory::removeFile(std::string_view name) const {
  try {
    fileSystem_->removeFile(*handle_, std::string(name));
  } catch (const FileError& error) {
    if (!isMissing(error)) raise(MCPFailure::unavailable);
  }
}

// Flushes the file but not the directory; a caller that needs the name to survive a crash flushes
// that too, as `replace` does.
void WorkflowDirectory::write(std::string_view bytes, std::string_view name) const {
  WorkflowFile file = create(name);
  file.append(bytes);
  file.commit();
}

// The source is marked committed, or its destructor would delete the file that now belongs to the
// new object.
WorkflowFile::WorkflowFile(WorkflowFile&& other) noexcept
    : fileSystem_(other.fileSystem_), directory_(other.directory_), name_(std::move(other.name_)),
      file_(std::move(other.file_)), committed_(std::exchange(other.committed_, true)) {}

WorkflowFile::~WorkflowFile() {
  if (!committed_) remove();
}

void WorkflowFile::remove() {
  file_.reset();
  // Best effort, and also run by the destructor, so nothing escapes.
  try {
    fileSystem_->removeFile(*directory_, name_);
  } catch (...) {
  }
  // Here the flag means that nothing is left to remove, which keeps the destructor from deleting a
  // later file of the same name. `file_` is null by now, so no append may follow.
  committed_ = true;
}

void WorkflowFile::append(std::string_view bytes) {
  try {
    file_->write(std::as_bytes(std::span(bytes.data(), bytes.size())));
  } catch (const FileError&) {
    remove();
    raise(MCPFailure::unavailable);
  }
}

void WorkflowFile::commit() {
  try {
    // The content is flushed before the file counts as committed; if the flush or the close fails,
    // the file is removed.
    fileSystem_->synchronizeFile(*directory_, name_);
    file_->close();
  } catch (const FileError&) {
    remove();
    raise(MCPFailure::unavailable);
  }
  committed_ = true;
}

void WorkflowDirectory::replace(std::string json, std::string_view name) const {
  // `create` refuses an existing name, so a random one keeps concurrent writers apart.
  const std::string temporary = ".write-" + Uuid::random().lowercaseString();
  const std::string target(name);
  auto removeTemporary = [&] {
    try {
      fileSystem_->removeFile(*handle_, temporary);
    } catch (const FileError&) {
    }
  };
  try {
    write(json, temporary);
    // The rename publishes the whole new file at once; the directory flush
    // makes the new name survive a crash.
    unavailableOnFileError([&] {
      // Once this succeeds the target holds the new content, even if the flush after it fails and
      // the caller sees an error.
      fileSystem_->rename(*handle_, temporary, *handle_, target);
      fileSystem_->synchronizeDirectory(*handle_);
    });
  } catch (...) {
    removeTemporary();
    throw;
  }
  // A rename onto another name of the same file leaves both names.
  removeTemporary();
}

void WorkflowDirectory::encode(const nlohmann::json& value, std::string_view name) const {
  replace(encodedJson(value), name);
}

// A separate overload because `ordered_json` keeps the insertion order of keys, while plain `json`
// sorts them.
void WorkflowDirectory::encode(const nlohmann::ordered_json& value, std::string_view name) const {
  replace(encodedJson(value), name);
}

// Nullopt means only that the file is missing; one that is not private or does not parse raises
// unavailable, so damaged state is not taken for a fresh start.
std::optional<nlohmann::json> WorkflowDirectory::readJson(std::string_view name) const {
  std::unique_ptr<ReadableFile> file;
  try {
    file = fileSystem_->openForReading(*handle_, std::string(name));
  } catch (const FileError& error) {
    if (isMissing(error)) return std::nullopt;
    raise(MCPFailure::unavailable);
  }
  std::string bytes = unavailableOnFileError([&] {
    validateRegularFile(file->status());
    std::string read;
    // A read of zero bytes marks the end.
    std::byte buffer[65536];
    while (const std::size_t count = file->read(buffer)) read.append(reinterpret_cast<const char*>(buffer), count);
    return read;
  });
  std::optional<nlohmann::json> parsed = tryParseJson(bytes);
  if (!parsed) raise(MCPFailure::unavailable);
  return parsed;
}

// Compares device and file identifier of the open child with what its name refers to now. If the
// folder was renamed or replaced, or a status call fails, the answer is false and the removers
// below do nothing.
bool WorkflowDirectory::contains(const WorkflowDirectory& child) const {
  try {
    const FileStatus opened = child.handle_->status();
    const std::optional<FileStatus> named = fileSystem_->status(*handle_, std::string(lastComponent(child.url())));
    return named && named->type == FileStatus::Type::directory && opened.deviceID == named->deviceID &&
           opened.fileID == named->fileID;
  } catch (const FileError&) {
    return false;
  }
}

void WorkflowDirectory::removeFolder(const WorkflowDirectory& child) const {
  if (!contains(child)) return;
  // The tree is emptied through the child's own handle, which is the very
  // directory `contains` matched, so no path can be redirected half way.
  emptyDirectory(*fileSystem_, *child.handle_);
  unavailableOnFileError([&] {
    try {
      fileSystem_->removeDirectory(*handle_, std::string(lastComponent(child.url())));
    } catch (const FileError& error) {
      if (!isMissing(error)) throw;
    }
    // Also runs when the folder was already gone, so its disappearance is durable when this
    // returns.
    fileSystem_->synchronizeDirectory(*handle_);
  });
}

void WorkflowDirectory::removeFolderIfEmpty(const WorkflowDirectory& child) const {
  if (!contains(child)) return;
  try {
    // The removal itself is the emptiness test, so a file added at the last moment cannot be lost.
    // POSIX allows either ENOTEMPTY or EEXIST for a directory that still has entries.
    fileSystem_->removeDirectory(*handle_, std::string(lastComponent(child.url())));
  } catch (const FileError& error) {
    const int code = error.errnoValue();
    if (code == ENOENT || code == ENOTEMPTY || code == EEXIST) return;
    raise(MCPFailure::unavailable);
  }
  unavailableOnFileError([&] { fileSystem_->synchronizeDirectory(*handle_); });
}

std::vector<std::string> WorkflowDirectory::entryNames() const { return fileSystem_->directoryEntries(*handle_); }

std::optional<WorkflowDirectory> workflowDirectory(const std::string& root, bool create,
                                                   std::shared_ptr<DurableFileSystem> fileSystem) {
  std::unique_ptr<DirectoryHandle> handle;
  // A root that cannot be opened ends as unavailable in the constructor below, whereas a missing
  // workflow folder without `create` gives nullopt. The handle is opened first because
  // `fileSystem` is moved away after it.
  try {
    handle = fileSystem->openDirectory(FileURL::directory(root));
  } catch (const FileError&) {
  }
  WorkflowDirectory rootHandle(std::move(fileSystem), root, std::move(handle), false);
  std::optional<WorkflowDirectory> workflow = rootHandle.folder(kWorkflowDirectory, create, false);
  if (!workflow) return std::nullopt;
  return workflow->folder(kWorkflowVersionDirectory, create, false);
}

}  // namespace korvello::mcp
