// The file-system seam of the record directory coordinator: every system call
// its directory steps make goes through one `RecordDirectoryFileSystem`, so
// that tests can fail any one call, count and order the calls, or stand in for
// a case-insensitive volume (records/testing/).
//
// The calls report failures as values, never as exceptions: 0 or the errno,
// or an `std::expected` whose error is the errno. The coordinator turns them
// into its errors. One call is a composite that throws as its owner does:
// `prepareOwnedDirectory` (`AppPaths`).
//
// `ProductionRecordDirectoryFileSystem` calls Linux directly. It keeps no
// state; any thread. Fakes say their own thread rule.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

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
  virtual std::expected<RecordDirectoryFileStatus, int> lstat(const std::string& path) = 0;
  // The names in a directory, hidden ones included, without "." and "..".
  virtual std::expected<std::vector<std::string>, int> contentsOfDirectory(const std::string& path) = 0;
  virtual int makeDirectory(const std::string& path, mode_t mode) = 0;
  virtual int removeDirectory(const std::string& path) = 0;
  virtual int unlink(const std::string& path) = 0;
  // The create-only rename of core/durable_write: never replaces the
  // destination (EEXIST when it is taken).
  virtual int renameExclusive(const std::string& source, const std::string& destination) = 0;
  // rename(2), which replaces an existing destination.
  virtual int rename(const std::string& source, const std::string& destination) = 0;
  // open(2) with exactly these flags (the caller includes O_CLOEXEC).
  virtual std::expected<UniqueFd, int> open(const std::string& path, int flags) = 0;
  virtual int fsync(int fd) = 0;
  // The whole content of a file opened read-only, not following a final link.
  virtual std::expected<std::string, int> readFile(const std::string& path) = 0;
  // read(2) of at most `size` bytes at the file's offset; 0 at its end.
  virtual std::expected<std::size_t, int> read(int fd, char* buffer, std::size_t size) = 0;
  // Copies the regular file `source` into a new hidden sibling of
  // `destination` named as `writeTemporarySibling` names its temporaries,
  // created with O_EXCL and mode 0600 and never following a link on either
  // side; returns its path. The source must still have the identity
  // (`deviceID`, `fileID`) once opened, else ESTALE. The copy's bytes are
  // not synced. On failure nothing is left behind.
  virtual std::expected<std::string, int> copyFileToTemporarySibling(const std::string& source,
                                                                     std::uint64_t deviceID, std::uint64_t fileID,
                                                                     const std::string& destination) = 0;
  // Writes the bytes to a new hidden sibling of `destination`
  // ("." + name + "." + UUID + ".tmp"), never overwriting anything; returns
  // its path. On failure nothing is left behind.
  virtual std::expected<std::string, int> writeTemporarySibling(std::string_view bytes,
                                                                const std::string& destination) = 0;
  // `AppPaths::prepareOwnedDirectory`: whether the owned directory exists
  // (created 0700 when missing and `create`); throws its errors.
  virtual bool prepareOwnedDirectory(const std::string& directory, const std::string& root, bool create) = 0;
  // The standardized path with the symbolic links of its existing part resolved.
  virtual std::string resolvingSymlinks(const std::string& path) = 0;
  // `resolvingSymlinks` of a canonical absolute path whose parent the caller
  // resolved already to `resolvedParent`; by default the whole path again.
  virtual std::string resolvingSymlinks(const std::string& path, const std::string& resolvedParent) {
    (void)resolvedParent;
    return resolvingSymlinks(path);
  }
};

class ProductionRecordDirectoryFileSystem final : public RecordDirectoryFileSystem {
public:
  std::expected<RecordDirectoryFileStatus, int> lstat(const std::string& path) override;
  std::expected<std::vector<std::string>, int> contentsOfDirectory(const std::string& path) override;
  int makeDirectory(const std::string& path, mode_t mode) override;
  int removeDirectory(const std::string& path) override;
  int unlink(const std::string& path) override;
  int renameExclusive(const std::string& source, const std::string& destination) override;
  int rename(const std::string& source, const std::string& destination) override;
  std::expected<UniqueFd, int> open(const std::string& path, int flags) override;
  int fsync(int fd) override;
  std::expected<std::string, int> readFile(const std::string& path) override;
  std::expected<std::size_t, int> read(int fd, char* buffer, std::size_t size) override;
  std::expected<std::string, int> copyFileToTemporarySibling(const std::string& source, std::uint64_t deviceID,
                                                             std::uint64_t fileID,
                                                             const std::string& destination) override;
  std::expected<std::string, int> writeTemporarySibling(std::string_view bytes,
                                                        const std::string& destination) override;
  bool prepareOwnedDirectory(const std::string& directory, const std::string& root, bool create) override;
  std::string resolvingSymlinks(const std::string& path) override;
  // One lstat of the last name instead of a readlink of every level: only a
  // link there resolves the whole path again.
  std::string resolvingSymlinks(const std::string& path, const std::string& resolvedParent) override;
};

}  // namespace korvello
