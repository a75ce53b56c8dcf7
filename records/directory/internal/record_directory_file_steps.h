// The record directory coordinator's edge on the durable file system: the
// steps its directory work is made of, with their failures as errno values
// (0 or the errno, or an `std::expected` whose error is the errno), which
// the coordinator turns into its own errors. Every step is one or a few
// steps of the `DurableFileSystem` it is given, so that tests fail, count,
// order or crash them there (records/testing/, core/testing/).
//
// Paths are `FileURL`s, handed on as their `fileSystemPath()` exactly: a
// path the caller keeps as stored (`FileURL::asStored`) reaches lstat with
// its trailing slash, which follows a link to a directory and names nothing
// after a file. The temporaries made come back as URLs of files.
//
// One step throws as its owner does: `prepareOwnedDirectory` (`AppPaths`).
// No state of its own besides the file system, which must outlive it; the
// thread rule is the file system's.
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

namespace korvello {

// What lstat(2) says of an entry.
struct RecordDirectoryFileStatus {
  mode_t type = 0;  // st_mode & S_IFMT; 0 for neither a file nor a directory nor a link
  std::uint64_t deviceID = 0;
  std::uint64_t fileID = 0;
  uid_t ownerID = 0;
  std::chrono::system_clock::time_point modificationTime{};  // st_mtim

  bool isDirectory() const;
  bool isRegularFile() const;
  friend bool operator==(const RecordDirectoryFileStatus&, const RecordDirectoryFileStatus&) = default;
};

class RecordDirectoryFileSteps final {
public:
  explicit RecordDirectoryFileSteps(DurableFileSystem& fileSystem) : fileSystem_(fileSystem) {}

  DurableFileSystem& durableFileSystem() const { return fileSystem_; }

  // lstat(2): a symbolic link is examined itself.
  std::expected<RecordDirectoryFileStatus, int> lstat(const FileURL& path) const;
  // The names in a directory, hidden ones included, without "." and "..".
  std::expected<std::vector<std::string>, int> contentsOfDirectory(const FileURL& path) const;
  int makeDirectory(const FileURL& path, mode_t mode) const;
  int removeDirectory(const FileURL& path) const;
  int unlink(const FileURL& path) const;
  // The create-only rename: never replaces the destination (EEXIST when it
  // is taken).
  int renameExclusive(const FileURL& source, const FileURL& destination) const;
  // rename(2), which replaces an existing destination.
  int rename(const FileURL& source, const FileURL& destination) const;
  // fsync of a directory, or of a regular file, never through a final link.
  // A failure names its step in `step` ("open" when the entry could not be
  // opened or is no such file, else "fsync").
  int synchronize(const FileURL& path, bool directory, std::string& step) const;
  // A file opened for reading, not following a final link.
  std::expected<std::unique_ptr<ReadableFile>, int> openForReading(const FileURL& path) const;
  // At most `size` bytes at the file's offset; 0 at its end.
  std::expected<std::size_t, int> read(ReadableFile& file, char* buffer, std::size_t size) const;
  // The whole content of a file, not following a final link.
  std::expected<std::string, int> readFile(const FileURL& path) const;
  // Copies the regular file `source` into a new hidden sibling of
  // `destination` named as `writeTemporarySibling` names its temporaries,
  // created with mode 0600 without replacing anything and never following a
  // link on either side; returns its path. The source must still have the
  // identity (`deviceID`, `fileID`) once opened, else ESTALE. The copy's
  // bytes are not synchronized. On failure nothing is left behind.
  std::expected<FileURL, int> copyFileToTemporarySibling(const FileURL& source, std::uint64_t deviceID,
                                                         std::uint64_t fileID, const FileURL& destination) const;
  // Writes the bytes to a new hidden sibling of `destination`
  // ("." + name + "." + UUID + ".tmp"), never overwriting anything; returns
  // its path. Not synchronized. On failure nothing is left behind.
  std::expected<FileURL, int> writeTemporarySibling(std::string_view bytes, const FileURL& destination) const;
  // `AppPaths::prepareOwnedDirectory`: whether the owned directory exists
  // (created 0700 when missing and `create`); throws its errors.
  bool prepareOwnedDirectory(const FileURL& directory, const FileURL& root, bool create) const;
  // `RecordFileSet::nameLimit`: the longest name the directory's file system
  // takes; throws `RecordFilesError::invalidNameLimit` as it does.
  long nameLimit(const FileURL& directory) const;
  // The standardized path with the symbolic links of its existing part resolved.
  std::string resolvingSymlinks(const FileURL& path) const;
  // `resolvingSymlinks` of a canonical absolute path whose parent the caller
  // resolved already to `resolvedParent`: one lstat of the last name instead
  // of the whole path again, unless that name is a link.
  std::string resolvingSymlinks(const FileURL& path, const FileURL& resolvedParent) const;
  // That resolution together with what its lstat saw: the status of a
  // directory that is no link, none for anything else.
  struct ResolvedDirectory {
    std::string canonicalPath;
    std::optional<RecordDirectoryFileStatus> directoryStatus;
  };
  ResolvedDirectory resolvingSymlinksWithStatus(const FileURL& path, const FileURL& resolvedParent) const;

private:
  DurableFileSystem& fileSystem_;
};

}  // namespace korvello
