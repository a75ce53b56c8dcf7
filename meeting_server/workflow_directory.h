// The server's private workflow area "meeting-workflow/v1" under the library
// root, and the two handles through which every file of it is reached.
//
// Every file and directory is opened relative to an already opened parent,
// never through a final symbolic link; directories must belong to the
// effective user with permission bits exactly 0700, files must be regular
// files of the effective user with one link and bits exactly 0600. Locks are
// exclusive flock locks on dedicated empty lock files, held as long as their
// handle lives. Every failure is `MCPFailure::unavailable`.
//
// Every step goes through the file system the area was opened with.
// Handles are move-only owners of what they opened and are used by one
// thread; every thread and every operation opens its own.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/durable_file_system.h"
#include "meeting_server/mcp_failure.h"

namespace korvello::mcp {

inline constexpr std::string_view kWorkflowDirectory = "meeting-workflow";
inline constexpr std::string_view kWorkflowVersionDirectory = "v1";

// The longest time the workflow waits for any of its locks. A holder that
// never lets go must not keep a tool (and the catalog lock it may hold) for
// ever; on time-out the waiter fails as unavailable.
inline constexpr std::chrono::milliseconds kWorkflowLockTimeout{10000};

// Raised by a waiting lock request made while this thread holds the
// catalog's shared lock: waiting there would hold the catalog lock too, so
// the caller releases both and tries again (`retryWhileWorkflowLockBusy`).
class WorkflowLockBusy : public std::exception {
public:
  const char* what() const noexcept override { return "workflow lock busy"; }
};

// Marks the current thread as holding the catalog's shared lock for the
// scope's lifetime; workflow locks then only try.
class CatalogLockScope {
public:
  CatalogLockScope();
  ~CatalogLockScope();
  CatalogLockScope(const CatalogLockScope&) = delete;
  CatalogLockScope& operator=(const CatalogLockScope&) = delete;

private:
  bool outer_;
};

// Runs `attempt` (catalog lock, then workflow locks, in that order) again
// after short growing pauses while a workflow lock is busy; fails as
// unavailable once `bound` has passed.
void retryWhileWorkflowLockBusy(const std::function<void()>& attempt, std::chrono::milliseconds bound);

class WorkflowLock {
public:
  // Locks the open lock file `file` exclusively. A blocking request waits
  // at most `timeout`. Non-blocking: a lock held elsewhere gives a handle
  // whose `acquired()` is false. Fails (closing the file) on any other lock
  // error and on time-out.
  WorkflowLock(std::unique_ptr<LockFile> file, bool nonblocking, std::chrono::milliseconds timeout);

  bool acquired() const { return file_ != nullptr; }

private:
  // Open only while it holds the lock.
  std::unique_ptr<LockFile> file_;
};

// A file being written into a workflow directory, which must outlive it: a
// new private file, filled piece by piece, that stays only once `commit`
// went through; a failed step, or the handle's end before the commit,
// removes it.
class WorkflowFile {
public:
  WorkflowFile(WorkflowFile&& other) noexcept;
  WorkflowFile& operator=(WorkflowFile&&) = delete;
  ~WorkflowFile();

  void append(std::string_view bytes);
  // Flushes and closes the file.
  void commit();

private:
  friend class WorkflowDirectory;
  WorkflowFile(DurableFileSystem& fileSystem, const DirectoryHandle& directory, std::string name,
               std::unique_ptr<WritableFile> file)
      : fileSystem_(&fileSystem), directory_(&directory), name_(std::move(name)), file_(std::move(file)) {}
  void remove();

  DurableFileSystem* fileSystem_;
  const DirectoryHandle* directory_;
  std::string name_;
  std::unique_ptr<WritableFile> file_;
  bool committed_ = false;
};

class WorkflowDirectory {
public:
  // Takes ownership of `handle`, opened by `fileSystem`; fails (closing it)
  // unless it is a directory of the effective user, with bits exactly 0700
  // when `requirePrivate`.
  WorkflowDirectory(std::shared_ptr<DurableFileSystem> fileSystem, std::string url,
                    std::unique_ptr<DirectoryHandle> handle, bool requirePrivate);

  const std::string& url() const { return url_; }

  // The private subdirectory `name`. `create` accepts an existing one, `isNew`
  // requires that it did not exist. Nothing when it is absent and neither is
  // set.
  std::optional<WorkflowDirectory> folder(std::string_view name, bool create, bool isNew) const;
  // The lock file `name`, locked. Nothing when it is absent and `create` is
  // false.
  std::optional<WorkflowLock> lock(std::string_view name, bool create, bool nonblocking,
                                   std::chrono::milliseconds timeout = kWorkflowLockTimeout) const;
  // Creates `name` (it must not exist) with exactly `bytes`, flushed. A failed
  // write leaves no file of that name.
  void write(std::string_view bytes, std::string_view name) const;
  // Creates `name` (it must not exist) to be written piece by piece.
  WorkflowFile create(std::string_view name) const;
  // Removes the file `name`; a missing one is not a failure.
  void removeFile(std::string_view name) const;
  // Replaces `name` atomically with the compact JSON of `value`.
  void encode(const nlohmann::json& value, std::string_view name) const;
  void encode(const nlohmann::ordered_json& value, std::string_view name) const;
  // The JSON of `name` passed through `decoder`, or nothing when the file does
  // not exist. An unreadable or undecodable file (the decoder may throw
  // anything) fails as unavailable and is left as it is.
  template <typename Decoder>
  auto decode(std::string_view name, Decoder&& decoder) const
      -> std::optional<decltype(decoder(std::declval<const nlohmann::json&>()))> {
    std::optional<nlohmann::json> json = readJson(name);
    if (!json) return std::nullopt;
    try {
      return decoder(*json);
    } catch (const std::exception&) {
      raise(MCPFailure::unavailable);
    }
  }
  // Whether the entry named by `child`'s last component is still `child`
  // (same device and inode, a directory, not a link).
  bool contains(const WorkflowDirectory& child) const;
  // Removes `child` with everything in it when it is still this directory's
  // entry; otherwise does nothing.
  void removeFolder(const WorkflowDirectory& child) const;
  // Removes the entry `child` only when it is still this directory's entry
  // and empty; a missing or non-empty entry is not a failure.
  void removeFolderIfEmpty(const WorkflowDirectory& child) const;
  // The names in this directory, in listing order; a listing failure throws
  // the system's `FileError`.
  std::vector<std::string> entryNames() const;

private:
  std::optional<nlohmann::json> readJson(std::string_view name) const;
  void replace(std::string json, std::string_view name) const;

  std::shared_ptr<DurableFileSystem> fileSystem_;
  std::string url_;
  std::unique_ptr<DirectoryHandle> handle_;
};

// "v1" inside "meeting-workflow" under `root`, created when `create`; nothing
// when absent and not `create`. A root that cannot be opened fails.
std::optional<WorkflowDirectory> workflowDirectory(
    const std::string& root, bool create,
    std::shared_ptr<DurableFileSystem> fileSystem = DurableFileSystem::production());

}  // namespace korvello::mcp
