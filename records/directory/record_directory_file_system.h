// The file-system seam of the record directory coordinator: every system call
// its directory steps make goes through one `RecordDirectoryFileSystem`, so
// that tests can fail any one call, count and order the calls, or stand in for
// a case-insensitive volume (records/testing/).
//
// Paths are `FileURL`s, handed to the system as their `fileSystemPath()`
// exactly: a path the caller keeps as stored (`FileURL::asStored`) reaches
// lstat with its trailing slash, which follows a link to a directory and
// names nothing after a file. Whether a URL is marked as a directory is not
// looked at. The temporaries made come back as URLs of files.
//
// The calls report failures as values, never as exceptions: 0 or the errno,
// or an `std::expected` whose error is the errno. The coordinator turns them
// into its errors. One call is a composite that throws as its owner does:
// `prepareOwnedDirectory` (`AppPaths`).
//
// `ProductionRecordDirectoryFileSystem` reaches the system through the
// durable file system where the two have the same steps, else directly. It
// keeps no state of its own; any thread. Fakes say their own thread rule.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/durable_file_system.h"
#include "core/file_url.h"
#include "core/unique_fd.h"

namespace korvello {

// What lstat(2) says of an entry.
struct RecordDirectoryFileStatus {
  mode_t type = 0;  // st_mode & S_IFMT
  std::uint64_t deviceID = 0;
  std::uint64_t fileID = 0;
  uid_t ownerID = 0;
  std::chrono::system_clock::time_point modificationTime{};  // st_mtim

  bool isDirectory() const;
  bool isRegularFile() const;
  friend bool operator==(const RecordDirectoryFileStatus&, const RecordDirectoryFileStatus&) = default;
};

class RecordDirectoryFileSystem {
public:
  virtual ~RecordDirectoryFileSystem() = default;

  // lstat(2): a symbolic link is examined itself.
  virtual std::expected<RecordDirectoryFileStatus, int> lstat(const FileURL& path) = 0;
  // The names in a directory, hidden ones included, without "." and "..".
  virtual std::expected<std::vector<std::string>, int> contentsOfDirectory(const FileURL& path) = 0;
  virtual int makeDirectory(const FileURL& path, mode_t mode) = 0;
  virtual int removeDirectory(const FileURL& path) = 0;
  virtual int unlink(const FileURL& path) = 0;
  // The create-only rename of core/durable_write: never replaces the
  // destination (EEXIST when it is taken).
  virtual int renameExclusive(const FileURL& source, const FileURL& destination) = 0;
  // rename(2), which replaces an existing destination.
  virtual int rename(const FileURL& source, const FileURL& destination) = 0;
  // open(2) with exactly these flags (the caller includes O_CLOEXEC).
  virtual std::expected<UniqueFd, int> open(const FileURL& path, int flags) = 0;
  virtual int fsync(int fd) = 0;
  // The whole content of a file opened read-only, not following a final link.
  virtual std::expected<std::string, int> readFile(const FileURL& path) = 0;
  // read(2) of at most `size` bytes at the file's offset; 0 at its end.
  virtual std::expected<std::size_t, int> read(int fd, char* buffer, std::size_t size) = 0;
  // Copies the regular file `source` into a new hidden sibling of
  // `destination` named as `writeTemporarySibling` names its temporaries,
  // created with O_EXCL and mode 0600 and never following a link on either
  // side; returns its path. The source must still have the identity
  // (`deviceID`, `fileID`) once opened, else ESTALE. The copy's bytes are
  // not synced. On failure nothing is left behind.
  virtual std::expected<FileURL, int> copyFileToTemporarySibling(const FileURL& source, std::uint64_t deviceID,
                                                                 std::uint64_t fileID,
                                                                 const FileURL& destination) = 0;
  // Writes the bytes to a new hidden sibling of `destination`
  // ("." + name + "." + UUID + ".tmp"), never overwriting anything; returns
  // its path. On failure nothing is left behind.
  virtual std::expected<FileURL, int> writeTemporarySibling(std::string_view bytes,
                                                            const FileURL& destination) = 0;
  // `AppPaths::prepareOwnedDirectory`: whether the owned directory exists
  // (created 0700 when missing and `create`); throws its errors.
  virtual bool prepareOwnedDirectory(const FileURL& directory, const FileURL& root, bool create) = 0;
  // The standardized path with the symbolic links of its existing part resolved.
  virtual std::string resolvingSymlinks(const FileURL& path) = 0;
  // `resolvingSymlinks` of a canonical absolute path whose parent the caller
  // resolved already to `resolvedParent`; by default the whole path again.
  virtual std::string resolvingSymlinks(const FileURL& path, const FileURL& resolvedParent) {
    (void)resolvedParent;
    return resolvingSymlinks(path);
  }
  // That resolution together with what its lstat saw: the status of a
  // directory that is no link, none for anything else. By default the
  // resolution alone.
  struct ResolvedDirectory {
    std::string canonicalPath;
    std::optional<RecordDirectoryFileStatus> directoryStatus;
  };
  virtual ResolvedDirectory resolvingSymlinksWithStatus(const FileURL& path, const FileURL& resolvedParent) {
    return {resolvingSymlinks(path, resolvedParent), std::nullopt};
  }
};

// Its steps on entries (lstat, mkdir, rmdir, unlink, both renames, reading
// and writing whole files) are those of `fileSystem`, their failures as
// errno values; the rest calls Linux directly.
class ProductionRecordDirectoryFileSystem final : public RecordDirectoryFileSystem {
public:
  explicit ProductionRecordDirectoryFileSystem(
      std::shared_ptr<DurableFileSystem> fileSystem = DurableFileSystem::production())
      : fileSystem_(std::move(fileSystem)) {}

  std::expected<RecordDirectoryFileStatus, int> lstat(const FileURL& path) override;
  std::expected<std::vector<std::string>, int> contentsOfDirectory(const FileURL& path) override;
  int makeDirectory(const FileURL& path, mode_t mode) override;
  int removeDirectory(const FileURL& path) override;
  int unlink(const FileURL& path) override;
  int renameExclusive(const FileURL& source, const FileURL& destination) override;
  int rename(const FileURL& source, const FileURL& destination) override;
  std::expected<UniqueFd, int> open(const FileURL& path, int flags) override;
  int fsync(int fd) override;
  std::expected<std::string, int> readFile(const FileURL& path) override;
  std::expected<std::size_t, int> read(int fd, char* buffer, std::size_t size) override;
  std::expected<FileURL, int> copyFileToTemporarySibling(const FileURL& source, std::uint64_t deviceID,
                                                         std::uint64_t fileID, const FileURL& destination) override;
  std::expected<FileURL, int> writeTemporarySibling(std::string_view bytes, const FileURL& destination) override;
  bool prepareOwnedDirectory(const FileURL& directory, const FileURL& root, bool create) override;
  std::string resolvingSymlinks(const FileURL& path) override;
  // One lstat of the last name instead of a readlink of every level: only a
  // link there resolves the whole path again.
  std::string resolvingSymlinks(const FileURL& path, const FileURL& resolvedParent) override;
  ResolvedDirectory resolvingSymlinksWithStatus(const FileURL& path, const FileURL& resolvedParent) override;

private:
  const std::shared_ptr<DurableFileSystem> fileSystem_;
};

}  // namespace korvello
