// The file layer under the meeting-access projection: the cross-process lock
// "access.lock", the private directories "meeting-access" and
// "meeting-access/v1", and the private files beside the lock. Every
// operation opens and closes its own descriptors; nothing is cached.
//
// Thread rule: main actor only (the projection's actor). Failures throw
// `MeetingAccessProjectionError` for unsafe entries and `FileError` (with the
// errno) for system failures; nothing is logged here.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/durable_file_system.h"
#include "core/error.h"
#include "core/file_url.h"

namespace korvello {

class MeetingAccessProjectionError : public Error {
public:
  enum class Case { invalidCatalog = 0, generationExhausted = 1, unsafeFile = 2, pluginConnectionChanged = 3 };
  explicit MeetingAccessProjectionError(Case value);
  Case value() const { return value_; }

private:
  Case value_;
};

std::string_view rawValue(MeetingAccessProjectionError::Case value);

// A whole private file with its permission bits.
struct PrivateFileContent {
  std::string bytes;
  mode_t mode = 0;
};

// How long the application waits for a lock that the server may hold. The
// wait runs on the main actor, so it is bounded: a stuck server makes the
// catalog operation fail (EWOULDBLOCK) instead of freezing the window.
inline constexpr std::chrono::milliseconds kMeetingAccessLockBound{2000};

// Opens (creating with 0600) a lock file through `fileSystem` without
// following a link, checks it is a private file of mode exactly 0600 and
// takes a flock of `mode` within `bound`. Throws `FileError` with EWOULDBLOCK
// when the bound passes.
std::unique_ptr<LockFile> lockPrivateLockFile(DurableFileSystem& fileSystem, const FileURL& file,
                                              std::chrono::milliseconds bound,
                                              LockFile::Mode mode = LockFile::Mode::exclusive);

// The checks of a private file's status (regular, owned by the effective
// user, one link); returns its permission bits.
std::uint32_t validatePrivateFile(const FileStatus& status);

// The rest of an opened file.
std::string readToEnd(ReadableFile& file);

// Makes sure one private directory exists (mode exactly 0700, owned by the
// effective user, not a link); false only when it is missing and `create` is
// false. An existing directory with other rights is refused, never repaired.
bool prepareMeetingAccessDirectory(const std::string& path, bool create,
                                   DurableFileSystem& fileSystem = *DurableFileSystem::production());

class MeetingAccessFiles {
public:
  explicit MeetingAccessFiles(FileURL applicationSupportDirectory,
                              std::chrono::milliseconds lockBound = kMeetingAccessLockBound,
                              std::shared_ptr<DurableFileSystem> fileSystem = DurableFileSystem::production());

  const FileURL& applicationSupportDirectory() const { return root_; }
  FileURL accessParentPath() const;
  FileURL accessDirectoryPath() const;
  FileURL lockFilePath() const;
  FileURL catalogPath() const;
  FileURL writerStatePath() const;

  // Runs `step` holding the exclusive lock; nullopt (step not run) when a
  // directory is missing and `createDirectories` is false. A void step gives
  // true when it ran.
  template <class Step>
  auto withAccessLock(bool createDirectories, Step&& step) const {
    return withLock(LockFile::Mode::exclusive, createDirectories, step);
  }
  // The same under the shared lock, beside the server's readers: for a step
  // that only reads, so that the server waits only for what is written.
  template <class Step>
  auto withSharedAccessLock(bool createDirectories, Step&& step) const {
    return withLock(LockFile::Mode::shared, createDirectories, step);
  }

  // What these files and their copies did so far: holds of the exclusive
  // lock and catalogs written.
  struct Activity {
    std::uint64_t exclusiveLocks = 0;
    std::uint64_t catalogWrites = 0;
  };
  Activity activity() const;
  void noteCatalogWrite() const;

  std::optional<PrivateFileContent> readPrivateFile(const std::string& path, bool allowReadOnly) const;
  // Atomic replacement through a temporary sibling; the target is either the
  // old file or the whole new one.
  void writePrivateFile(std::string_view bytes, const std::string& target) const;
  void removeCatalogFile() const;
  void sealCatalogFile() const;

private:
  struct Tally {
    std::atomic<std::uint64_t> exclusiveLocks{0};
    std::atomic<std::uint64_t> catalogWrites{0};
  };

  template <class Step>
  auto withLock(LockFile::Mode mode, bool createDirectories, Step& step) const {
    using Result = std::invoke_result_t<Step&>;
    std::unique_ptr<LockFile> lock = acquireAccessLock(createDirectories, mode);
    if constexpr (std::is_void_v<Result>) {
      if (!lock) return false;
      step();
      return true;
    } else {
      if (!lock) return std::optional<Result>{};
      return std::optional<Result>{step()};
    }
  }
  // Null when a directory is missing and `createDirectories` is false.
  std::unique_ptr<LockFile> acquireAccessLock(bool createDirectories, LockFile::Mode mode) const;

  FileURL root_;
  std::chrono::milliseconds lockBound_;
  std::shared_ptr<DurableFileSystem> fileSystem_;
  std::shared_ptr<Tally> tally_ = std::make_shared<Tally>();
};

}  // namespace korvello
