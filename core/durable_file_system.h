// `DurableFileSystem`: the file-system steps of durable file work, over
// `FileURL`: looking at an entry, creating and listing directories, creating,
// writing and reading a file, making a file's bytes and a directory's entries
// durable, the replacing and the create-only rename, removal and free
// capacity. Code that publishes or checks files takes one, so that tests can
// wrap it to fail or count steps, or hand over the in-memory file system of
// core/testing/memory_durable_file_system.h, whose simulated crash loses what
// was never synchronized.
//
// No step follows a symbolic link at the final component: a link where a
// file must be is ELOOP, as with O_NOFOLLOW, and where a directory must be
// ENOTDIR, as with O_DIRECTORY added. Every failure throws `FileError`
// (core/file_error.h) with the system call's name ("lstat", "mkdir", "open",
// "fstat", "fsync", "read", "write", "close", "rename", "rmdir", "unlink",
// "statvfs", "fchmod", "syncfs", "flock") and its errno, so that callers map errors
// alike for either implementation.
//
// Implementations are thread-safe; `ProductionDurableFileSystem`, which
// calls Linux directly, keeps no state.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/file_url.h"

namespace korvello {

struct FileStatus {
  enum class Type { regular, directory, symbolicLink, other };

  Type type = Type::other;
  std::uint64_t deviceID = 0;
  std::uint64_t fileID = 0;
  std::int64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;
  std::uint32_t permissions = 0;  // st_mode & 07777
  std::uint32_t ownerID = 0;      // st_uid
  std::uint64_t linkCount = 0;    // st_nlink

  friend bool operator==(const FileStatus&, const FileStatus&) = default;
};

// A file opened for reading from its start; one thread at a time.
class ReadableFile {
public:
  virtual ~ReadableFile() = default;
  // The status of the opened object itself (fstat), whatever its name now names.
  virtual FileStatus status() const = 0;
  // Up to `buffer.size()` bytes; 0 at the end.
  virtual std::size_t read(std::span<std::byte> buffer) = 0;
};

// A file created for writing; one thread at a time. Closed when it ends, if
// `close` was not called.
class WritableFile {
public:
  virtual ~WritableFile() = default;
  // Appends all of `bytes` (a write that makes no progress is EIO).
  virtual void write(std::span<const std::byte> bytes) = 0;
  // close(2), whose failure reports a write the system deferred.
  virtual void close() = 0;
};

// A file opened for changing in place: reads and writes at given offsets
// (pread, pwrite) on the very file that was opened, whatever its name names
// meanwhile; one thread at a time. Closed when it ends, if `close` was not
// called. What was written is durable only after `synchronize`.
class EditableFile {
public:
  virtual ~EditableFile() = default;
  // fstat of the opened object.
  virtual FileStatus status() const = 0;
  // Up to `buffer.size()` bytes from `offset`; 0 at or past the end.
  virtual std::size_t readAt(std::int64_t offset, std::span<std::byte> buffer) = 0;
  // All of `bytes` from `offset`, growing the file as needed (a write that
  // makes no progress is EIO).
  virtual void writeAt(std::int64_t offset, std::span<const std::byte> bytes) = 0;
  // fsync of the opened file.
  virtual void synchronize() = 0;
  // close(2), whose failure reports a write the system deferred.
  virtual void close() = 0;
};

// A directory opened once, without following a link, for the steps relative
// to it: like openat(2) and its relatives they reach the very directory that
// was opened and checked, whatever its path names meanwhile. Made by a
// `DurableFileSystem` and taken only by the one that made it (or by one that
// forwards to it). One thread at a time.
class DirectoryHandle {
public:
  virtual ~DirectoryHandle() = default;
  // fstat of the opened directory.
  virtual FileStatus status() const = 0;
};

// A file opened for advisory locks of flock(2): a lock belongs to this
// handle, so a second handle of the same file is excluded by it even in the
// same process. The lock taken goes with the handle's end. One thread at a
// time.
class LockFile {
public:
  enum class Opening { existing, creating };
  enum class Mode { shared, exclusive };

  virtual ~LockFile() = default;
  // fstat of the opened file.
  virtual FileStatus status() const = 0;
  // Takes the lock of `mode`, replacing one this handle holds; waits at most
  // `bound`, and not at all for zero. False when the lock is held elsewhere
  // still. Fails as "flock".
  virtual bool lock(Mode mode, std::chrono::milliseconds bound) = 0;
};

class DurableFileSystem {
public:
  virtual ~DurableFileSystem() = default;

  // The system's file system (`ProductionDurableFileSystem`); one shared,
  // stateless object.
  static std::shared_ptr<DurableFileSystem> production();

  // lstat: nothing when the name does not exist.
  virtual std::optional<FileStatus> status(const FileURL& url) = 0;
  // mkdir of the one directory, without parents; EEXIST when the name is taken.
  virtual void createDirectory(const FileURL& url, std::uint32_t mode) = 0;
  // The names in a directory, without "." and "..", in no particular order.
  virtual std::vector<std::string> directoryEntries(const FileURL& directory) = 0;
  // A new file (never one that exists, nor through a link: EEXIST), empty,
  // with `mode` (less the umask); nothing about it is durable yet.
  virtual std::unique_ptr<WritableFile> createFile(const FileURL& file, std::uint32_t mode) = 0;
  // Opens without blocking on a FIFO; a directory opens too, and says so in
  // its status.
  virtual std::unique_ptr<ReadableFile> openForReading(const FileURL& file) = 0;
  // fsync of a regular file: EINVAL ("fstat") for anything else.
  virtual void synchronizeFile(const FileURL& file) = 0;
  // fsync of a directory, which makes its entries (creations, renames,
  // removals in it) durable.
  virtual void synchronizeDirectory(const FileURL& directory) = 0;
  // rename(2): moves the entry, replacing what `destination` names
  // atomically. Durable once both directories are synchronized.
  virtual void rename(const FileURL& source, const FileURL& destination) = 0;
  // Moves the entry only while `destination` is free (EEXIST otherwise),
  // atomically. Durable once both directories are synchronized.
  virtual void renameWithoutReplacing(const FileURL& source, const FileURL& destination) = 0;
  // unlink(2): a file or a link, never a directory (EISDIR).
  virtual void removeFile(const FileURL& file) = 0;
  // rmdir: only an empty directory (ENOTEMPTY otherwise).
  virtual void removeDirectory(const FileURL& directory) = 0;
  // Removes a file or a whole directory tree, never leaving it through a link.
  virtual void removeItem(const FileURL& url) = 0;
  // Bytes an unprivileged writer may still use on the volume, when known.
  virtual std::optional<std::int64_t> availableCapacity(const FileURL& url) = 0;

  // ---- The same steps relative to an open directory; `name` is one entry
  // of it (no "/"). They fail as the steps above, with the entry's path.

  // open(O_DIRECTORY | O_NOFOLLOW): ENOTDIR for anything but a directory.
  virtual std::unique_ptr<DirectoryHandle> openDirectory(const FileURL& directory) = 0;
  virtual std::unique_ptr<DirectoryHandle> openDirectory(const DirectoryHandle& parent, const std::string& name) = 0;
  virtual std::optional<FileStatus> status(const DirectoryHandle& parent, const std::string& name) = 0;
  virtual void createDirectory(const DirectoryHandle& parent, const std::string& name, std::uint32_t mode) = 0;
  virtual std::vector<std::string> directoryEntries(const DirectoryHandle& directory) = 0;
  virtual std::unique_ptr<WritableFile> createFile(const DirectoryHandle& parent, const std::string& name,
                                                   std::uint32_t mode) = 0;
  virtual std::unique_ptr<ReadableFile> openForReading(const DirectoryHandle& parent, const std::string& name) = 0;
  virtual void synchronizeFile(const DirectoryHandle& parent, const std::string& name) = 0;
  virtual void synchronizeDirectory(const DirectoryHandle& directory) = 0;
  virtual void rename(const DirectoryHandle& sourceParent, const std::string& source,
                      const DirectoryHandle& destinationParent, const std::string& destination) = 0;
  virtual void renameWithoutReplacing(const DirectoryHandle& sourceParent, const std::string& source,
                                      const DirectoryHandle& destinationParent, const std::string& destination) = 0;
  virtual void removeFile(const DirectoryHandle& parent, const std::string& name) = 0;
  virtual void removeDirectory(const DirectoryHandle& parent, const std::string& name) = 0;

  // ---- Symbolic links, names and copies.

  // The standardized absolute path with the links of its longest existing
  // part resolved (realpath(3)), the rest appended as given. Never fails:
  // what cannot be resolved is kept as given.
  virtual std::string resolvingSymbolicLinks(const FileURL& url) = 0;
  // The longest entry name the file system of `directory` takes
  // (pathconf(_PC_NAME_MAX), which follows links); fails as "pathconf",
  // with errno 0 when the system names no limit.
  virtual std::int64_t maximumNameLength(const FileURL& directory) = 0;
  // Appends the rest of `source` to `destination`: files this file system
  // opened, in the kernel where it can, else chunk by chunk through their
  // own steps. Fails as "copy_file_range" or as their reads and writes.
  virtual void copyContents(ReadableFile& source, WritableFile& destination);

  // ---- Changing a file in place.

  // open(O_RDWR | O_NOFOLLOW), without blocking on a FIFO: a link is ELOOP,
  // a directory EISDIR; anything else opens and says what it is in its
  // status.
  virtual std::unique_ptr<EditableFile> openForEditing(const FileURL& file) = 0;

  // ---- A directory's permissions and a whole volume's synchronization.

  // fchmod of the opened directory to `mode` & 07777, no umask applied.
  virtual void setPermissions(const DirectoryHandle& directory, std::uint32_t mode) = 0;
  // syncfs of the volume that holds the directory `directory` (opened as
  // `openDirectory` opens it): every file's bytes and every directory's
  // entries on it become durable at once. Fails as "open" or "syncfs".
  virtual void synchronizeFileSystem(const FileURL& directory) = 0;

  // ---- Lock files.

  // open(O_RDWR | O_NONBLOCK | O_NOFOLLOW), with O_CREAT and mode 0600 (less
  // the umask) for `creating`, of a file to lock; no lock is taken yet. A
  // link at the name is ELOOP, a directory EISDIR.
  virtual std::unique_ptr<LockFile> openLockFile(const FileURL& file, LockFile::Opening opening) = 0;
  // The same relative to an open directory (openat).
  virtual std::unique_ptr<LockFile> openLockFile(const DirectoryHandle& parent, const std::string& name,
                                                 LockFile::Opening opening) = 0;

  // ---- An open file's permissions.

  // fchmod of the opened file to `mode` & 07777, no umask applied, then its
  // fsync, so that the change survives a power cut. Fails as "fchmod" or
  // "fsync".
  virtual void setPermissions(const ReadableFile& file, std::uint32_t mode) = 0;
};

class ProductionDurableFileSystem final : public DurableFileSystem {
public:
  std::optional<FileStatus> status(const FileURL& url) override;
  void createDirectory(const FileURL& url, std::uint32_t mode) override;
  std::vector<std::string> directoryEntries(const FileURL& directory) override;
  std::unique_ptr<WritableFile> createFile(const FileURL& file, std::uint32_t mode) override;
  std::unique_ptr<ReadableFile> openForReading(const FileURL& file) override;
  void synchronizeFile(const FileURL& file) override;
  void synchronizeDirectory(const FileURL& directory) override;
  void rename(const FileURL& source, const FileURL& destination) override;
  void renameWithoutReplacing(const FileURL& source, const FileURL& destination) override;
  void removeFile(const FileURL& file) override;
  void removeDirectory(const FileURL& directory) override;
  void removeItem(const FileURL& url) override;
  std::optional<std::int64_t> availableCapacity(const FileURL& url) override;

  std::unique_ptr<DirectoryHandle> openDirectory(const FileURL& directory) override;
  std::unique_ptr<DirectoryHandle> openDirectory(const DirectoryHandle& parent, const std::string& name) override;
  std::optional<FileStatus> status(const DirectoryHandle& parent, const std::string& name) override;
  void createDirectory(const DirectoryHandle& parent, const std::string& name, std::uint32_t mode) override;
  std::vector<std::string> directoryEntries(const DirectoryHandle& directory) override;
  std::unique_ptr<WritableFile> createFile(const DirectoryHandle& parent, const std::string& name,
                                           std::uint32_t mode) override;
  std::unique_ptr<ReadableFile> openForReading(const DirectoryHandle& parent, const std::string& name) override;
  void synchronizeFile(const DirectoryHandle& parent, const std::string& name) override;
  void synchronizeDirectory(const DirectoryHandle& directory) override;
  void rename(const DirectoryHandle& sourceParent, const std::string& source, const DirectoryHandle& destinationParent,
              const std::string& destination) override;
  void renameWithoutReplacing(const DirectoryHandle& sourceParent, const std::string& source,
                              const DirectoryHandle& destinationParent, const std::string& destination) override;
  void removeFile(const DirectoryHandle& parent, const std::string& name) override;
  void removeDirectory(const DirectoryHandle& parent, const std::string& name) override;

  std::string resolvingSymbolicLinks(const FileURL& url) override;
  std::int64_t maximumNameLength(const FileURL& directory) override;
  void copyContents(ReadableFile& source, WritableFile& destination) override;

  std::unique_ptr<EditableFile> openForEditing(const FileURL& file) override;
  void setPermissions(const DirectoryHandle& directory, std::uint32_t mode) override;
  void synchronizeFileSystem(const FileURL& directory) override;

  std::unique_ptr<LockFile> openLockFile(const FileURL& file, LockFile::Opening opening) override;
  std::unique_ptr<LockFile> openLockFile(const DirectoryHandle& parent, const std::string& name,
                                         LockFile::Opening opening) override;

  void setPermissions(const ReadableFile& file, std::uint32_t mode) override;
};

}  // namespace korvello
