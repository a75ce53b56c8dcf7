/*
 * Carries out file operations directly on Linux system calls. Many come in two forms: one takes a
 * whole path, the other an open DirectoryHandle and an entry name, and the second keeps working in
 * the same directory even if its path is renamed or replaced. Opening returns an object that owns
 * the descriptor and keeps the path for error messages. Failed system calls are thrown through
 * throwFileError with the errno value, while a missing entry in a status query is an empty result.
 * Creating, writing and renaming leave flushing to the separate synchronize calls, so a caller
 * that needs durability must make those in the right order.
 */
#include "core/durable_file_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "core/durable_write.h"
#include "core/eintr.h"
#include "core/file_error.h"
#include "core/file_lock.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/unique_fd.h"

namespace korvello {

namespace {

// Splits st_mode into the file type and the twelve permission bits, which include set-user-ID,
// set-group-ID and sticky. FIFOs, sockets and devices all become `other`. A symbolic link shows up
// only when the caller used a stat call that does not follow links.
FileStatus fileStatusOf(const struct stat& st) {
  FileStatus status;
  switch (st.st_mode & S_IFMT) {
    case S_IFREG: status.type = FileStatus::Type::regular; break;
    case S_IFDIR: status.type = FileStatus::Type::directory; break;
    case S_IFLNK: status.type = FileStatus::Type::symbolicLink; break;
    default: status.type = FileStatus::Type::other; break;
  }
  status.deviceID = static_cast<std::uint64_t>(st.st_dev);
  status.fileID = static_cast<std::uint64_t>(st.st_ino);
  status.size = static_cast<std::int64_t>(st.st_size);
  status.modifiedSeconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  status.modifiedNanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  status.permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
  status.ownerID = static_cast<std::uint32_t>(st.st_uid);
  status.linkCount = static_cast<std::uint64_t>(st.st_nlink);
  return status;
}

// O_NOFOLLOW guards the last path component only: a link there fails the open, while links in
// earlier components are still followed. O_CLOEXEC keeps the descriptor from leaking into programs
// the process executes.
UniqueFd openNoFollow(const std::string& path, int flags) {
  int fd = retryingOnInterrupt([&] { return ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC); });
  if (fd < 0) throwFileError("open", path, errno);
  return UniqueFd(fd);
}

// Reads advance the descriptor's own file offset. ProductionDurableFileSystem::copyContents relies
// on this when it switches from the kernel copy to plain reads.
class PosixReadableFile final : public ReadableFile {
public:
  PosixReadableFile(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  FileStatus status() const override {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) throwFileError("fstat", path_, errno);
    return fileStatusOf(st);
  }

  // May return fewer bytes than the buffer holds; for a non-empty buffer, zero means the end of
  // the file.
  std::size_t read(std::span<std::byte> buffer) override {
    ssize_t count = retryingOnInterrupt([&] { return ::read(fd_.get(), buffer.data(), buffer.size()); });
    if (count < 0) throwFileError("read", path_, errno);
    return static_cast<std::size_t>(count);
  }

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }

private:
  UniqueFd fd_;
  std::string path_;
};

class PosixWritableFile final : public WritableFile {
public:
  PosixWritableFile(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  // Returns only when all bytes are handed to the kernel, since one write(2) may take just a part.
  // If it throws, a leading part of the bytes may already be in the file.
  void write(std::span<const std::byte> bytes) override {
    std::size_t written = 0;
    while (written < bytes.size()) {
      ssize_t count = retryingOnInterrupt(
          [&] { return ::write(fd_.get(), bytes.data() + written, bytes.size() - written); });
      if (count < 0) throwFileError("write", path_, errno);
      // A zero result sets no errno and would make the loop spin, so it is reported as EIO.
      if (count == 0) throwFileError("write", path_, EIO);
      written += static_cast<std::size_t>(count);
    }
  }

  void close() override { fd_.close(path_); }

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }

private:
  UniqueFd fd_;
  std::string path_;
};

// Removes the entry `name` of the open directory `parentFd`; a directory is
// emptied through descriptors opened with O_NOFOLLOW, so the walk never
// leaves the tree through a link, even one swapped in meanwhile.
void removeDurableEntryAt(int parentFd, const std::string& name, const std::string& path) {
  if (::unlinkat(parentFd, name.c_str(), 0) == 0) return;
  // Saved because fstatat below may overwrite errno, and the unlink error is the one to report for
  // anything but a directory.
  int error = errno;
  struct stat st {};
  // Linux answers EISDIR for unlinking a directory and POSIX names EPERM. EPERM can also mean a
  // forbidden removal of a plain file, so the type is checked before descending.
  bool isDirectory = (error == EISDIR || error == EPERM) &&
                     ::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
  if (!isDirectory) throwFileError("unlink", path, error);
  UniqueFd directory = openFileAt(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0, path);
  // The names are collected before the first removal, so deleting entries does not disturb the
  // listing. Each level of the recursion keeps one descriptor open, so depth is bounded by the
  // process's descriptor limit.
  for (const std::string& child : directoryEntryNames(directory.get(), path)) {
    removeDurableEntryAt(directory.get(), child, joinPath(path, child));
  }
  // Fails with ENOTEMPTY if another process added an entry after the listing. What was already
  // removed stays removed.
  if (::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) != 0) throwFileError("rmdir", path, errno);
}

// The open descriptor pins the directory itself: after a rename, calls through it still reach the
// same directory, while path_ keeps the old name.
class PosixDirectoryHandle final : public DirectoryHandle {
public:
  PosixDirectoryHandle(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  FileStatus status() const override {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) throwFileError("fstat", path_, errno);
    return fileStatusOf(st);
  }

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }
  // The entry's path, for errors only: calls go through the descriptor.
  std::string entry(const std::string& name) const { return joinPath(path_, name); }

private:
  UniqueFd fd_;
  std::string path_;
};

// Handles must come from this implementation; the reference cast throws std::bad_cast for another
// DirectoryHandle type.
const PosixDirectoryHandle& posix(const DirectoryHandle& handle) {
  return dynamic_cast<const PosixDirectoryHandle&>(handle);
}

// `name` is meant to be a single component: openat ignores the parent for an absolute path, and
// O_NOFOLLOW covers only the last component.
UniqueFd openNoFollowAt(const PosixDirectoryHandle& parent, const std::string& name, int flags) {
  int fd = retryingOnInterrupt([&] { return ::openat(parent.fd(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC); });
  if (fd < 0) throwFileError("open", parent.entry(name), errno);
  return UniqueFd(fd);
}

}  // namespace

// The static is initialized once, even with concurrent first calls, and all callers share that one
// instance.
std::shared_ptr<DurableFileSystem> DurableFileSystem::production() {
  static const std::shared_ptr<DurableFileSystem> instance = std::make_shared<ProductionDurableFileSystem>();
  return instance;
}

// lstat describes a link itself, so a dangling link still has a status. Only ENOENT counts as
// absent; a denied search or a non-directory in the path throws.
std::optional<FileStatus> ProductionDurableFileSystem::status(const FileURL& url) {
  struct stat st {};
  if (::lstat(url.fileSystemPath().c_str(), &st) == 0) return fileStatusOf(st);
  if (errno == ENOENT) return std::nullopt;
  throwFileError("lstat", url.fileSystemPath(), errno);
}

// Creates one level only: a missing parent or an existing entry throws. The process's umask can
// clear bits of `mode`.
void ProductionDurableFileSystem::createDirectory(const FileURL& url, std::uint32_t mode) {
  if (::mkdir(url.fileSystemPath().c_str(), static_cast<mode_t>(mode)) != 0) {
    throwFileError("mkdir", url.fileSystemPath(), errno);
  }
}

std::vector<std::string> ProductionDurableFileSystem::directoryEntries(const FileURL& directory) {
  UniqueFd fd = openNoFollow(directory.fileSystemPath(), O_RDONLY | O_DIRECTORY);
  return directoryEntryNames(fd.get(), directory.fileSystemPath());
}

std::unique_ptr<WritableFile> ProductionDurableFileSystem::createFile(const FileURL& file, std::uint32_t mode) {
  const std::string& path = file.fileSystemPath();
  // O_EXCL makes the creation fail when the name exists in any form, even as a dangling link, so
  // an existing file is never truncated or reused.
  int fd = retryingOnInterrupt([&] {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  });
  if (fd < 0) throwFileError("open", path, errno);
  return std::make_unique<PosixWritableFile>(UniqueFd(fd), path);
}

// The type is not checked here. Asking status() of the returned object describes the file actually
// opened, not whatever the path names later.
std::unique_ptr<ReadableFile> ProductionDurableFileSystem::openForReading(const FileURL& file) {
  // O_NONBLOCK: a FIFO planted where a file belongs must not block the open.
  return std::make_unique<PosixReadableFile>(openNoFollow(file.fileSystemPath(), O_RDONLY | O_NONBLOCK),
                                             file.fileSystemPath());
}

// A fresh descriptor is enough, because fsync flushes the file's data whichever descriptor wrote
// it. The type is checked on the opened descriptor, so the object checked is the object flushed.
void ProductionDurableFileSystem::synchronizeFile(const FileURL& file) {
  const std::string& path = file.fileSystemPath();
  UniqueFd fd = openNoFollow(path, O_RDONLY | O_NONBLOCK);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throwFileError("fstat", path, errno);
  // No call failed here: EINVAL says the object is not a file to flush.
  if (!S_ISREG(st.st_mode)) throwFileError("fstat", path, EINVAL);
  if (retryingOnInterrupt([&] { return ::fsync(fd.get()); }) != 0) throwFileError("fsync", path, errno);
}

// Flushing a file does not guarantee that its directory entry is on disk; after a creation, rename
// or removal, the containing directory needs this call as well.
void ProductionDurableFileSystem::synchronizeDirectory(const FileURL& directory) {
  const std::string& path = directory.fileSystemPath();
  UniqueFd fd = openNoFollow(path, O_RDONLY | O_DIRECTORY);
  if (retryingOnInterrupt([&] { return ::fsync(fd.get()); }) != 0) throwFileError("fsync", path, errno);
}

// An existing destination file is replaced in one step, so other processes see the old or the new
// one. Moving between file systems fails with EXDEV, and the error names the destination only.
void ProductionDurableFileSystem::rename(const FileURL& source, const FileURL& destination) {
  if (::rename(source.fileSystemPath().c_str(), destination.fileSystemPath().c_str()) != 0) {
    throwFileError("rename", destination.fileSystemPath(), errno);
  }
}

void ProductionDurableFileSystem::renameWithoutReplacing(const FileURL& source, const FileURL& destination) {
  // The qualified name selects the free function, which the member of the same name would
  // otherwise hide. It returns the error number, with zero for success.
  int error = korvello::renameWithoutReplacing(source.fileSystemPath(), destination.fileSystemPath());
  if (error != 0) throwFileError("rename", destination.fileSystemPath(), error);
}

void ProductionDurableFileSystem::removeFile(const FileURL& file) {
  if (::unlink(file.fileSystemPath().c_str()) != 0) throwFileError("unlink", file.fileSystemPath(), errno);
}

void ProductionDurableFileSystem::removeDirectory(const FileURL& directory) {
  if (::rmdir(directory.fileSystemPath().c_str()) != 0) throwFileError("rmdir", directory.fileSystemPath(), errno);
}

// Removes a file, a link or a whole tree by its entry in the parent directory. A missing entry
// throws, and a failure part way leaves the rest of the tree in place.
void ProductionDurableFileSystem::removeItem(const FileURL& url) {
  const std::string parent = url.deletingLastPathComponent().fileSystemPath();
  UniqueFd parentFd = openFile(parent, O_RDONLY | O_DIRECTORY);
  removeDurableEntryAt(parentFd.get(), url.lastPathComponent(), url.fileSystemPath());
}

std::optional<std::int64_t> ProductionDurableFileSystem::availableCapacity(const FileURL& url) {
  struct statvfs info {};
  if (::statvfs(url.fileSystemPath().c_str(), &info) != 0) throwFileError("statvfs", url.fileSystemPath(), errno);
  // f_bavail: what an unprivileged writer may still use, not the root reserve.
  unsigned __int128 bytes = static_cast<unsigned __int128>(info.f_bavail) * info.f_frsize;
  // The block count is in units of f_frsize: 1,000 blocks of 4,096 bytes give 4,096,000. The
  // 128-bit product cannot overflow, and a larger value than the signed result holds is capped at
  // its maximum.
  constexpr auto kMax = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(bytes, kMax));
}

}  // namespace korvello

namespace korvello {

std::unique_ptr<DirectoryHandle> ProductionDurableFileSystem::openDirectory(const FileURL& directory) {
  return std::make_unique<PosixDirectoryHandle>(openNoFollow(directory.fileSystemPath(), O_RDONLY | O_DIRECTORY),
                                                directory.fileSystemPath());
}

std::unique_ptr<DirectoryHandle> ProductionDurableFileSystem::openDirectory(const DirectoryHandle& parent,
                                                                            const std::string& name) {
  const PosixDirectoryHandle& at = posix(parent);
  return std::make_unique<PosixDirectoryHandle>(openNoFollowAt(at, name, O_RDONLY | O_DIRECTORY), at.entry(name));
}

// The counterpart of the path form: AT_SYMLINK_NOFOLLOW gives fstatat the behaviour of lstat,
// hence the call name in the error.
std::optional<FileStatus> ProductionDurableFileSystem::status(const DirectoryHandle& parent, const std::string& name) {
  const PosixDirectoryHandle& at = posix(parent);
  struct stat st {};
  if (::fstatat(at.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return fileStatusOf(st);
  if (errno == ENOENT) return std::nullopt;
  throwFileError("lstat", at.entry(name), errno);
}

void ProductionDurableFileSystem::createDirectory(const DirectoryHandle& parent, const std::string& name,
                                                  std::uint32_t mode) {
  const PosixDirectoryHandle& at = posix(parent);
  if (::mkdirat(at.fd(), name.c_str(), static_cast<mode_t>(mode)) != 0) throwFileError("mkdir", at.entry(name), errno);
}

std::vector<std::string> ProductionDurableFileSystem::directoryEntries(const DirectoryHandle& directory) {
  const PosixDirectoryHandle& at = posix(directory);
  return directoryEntryNames(at.fd(), at.path());
}

// As exclusive as the path form, but the name is looked up in the directory the handle holds open.
std::unique_ptr<WritableFile> ProductionDurableFileSystem::createFile(const DirectoryHandle& parent,
                                                                      const std::string& name, std::uint32_t mode) {
  const PosixDirectoryHandle& at = posix(parent);
  int fd = retryingOnInterrupt([&] {
    return ::openat(at.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(mode));
  });
  if (fd < 0) throwFileError("open", at.entry(name), errno);
  return std::make_unique<PosixWritableFile>(UniqueFd(fd), at.entry(name));
}

std::unique_ptr<ReadableFile> ProductionDurableFileSystem::openForReading(const DirectoryHandle& parent,
                                                                          const std::string& name) {
  const PosixDirectoryHandle& at = posix(parent);
  return std::make_unique<PosixReadableFile>(openNoFollowAt(at, name, O_RDONLY | O_NONBLOCK), at.entry(name));
}

void ProductionDurableFileSystem::synchronizeFile(const DirectoryHandle& parent, const std::string& name) {
  const PosixDirectoryHandle& at = posix(parent);
  UniqueFd fd = openNoFollowAt(at, name, O_RDONLY | O_NONBLOCK);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throwFileError("fstat", at.entry(name), errno);
  if (!S_ISREG(st.st_mode)) throwFileError("fstat", at.entry(name), EINVAL);
  if (retryingOnInterrupt([&] { return ::fsync(fd.get()); }) != 0) throwFileError("fsync", at.entry(name), errno);
}

// Uses the handle's own descriptor instead of reopening the path, which could by now name a
// different directory.
void ProductionDurableFileSystem::synchronizeDirectory(const DirectoryHandle& directory) {
  const PosixDirectoryHandle& at = posix(directory);
  if (retryingOnInterrupt([&] { return ::fsync(at.fd()); }) != 0) throwFileError("fsync", at.path(), errno);
}

void ProductionDurableFileSystem::rename(const DirectoryHandle& sourceParent, const std::string& source,
                                         const DirectoryHandle& destinationParent, const std::string& destination) {
  const PosixDirectoryHandle& from = posix(sourceParent);
  const PosixDirectoryHandle& to = posix(destinationParent);
  if (::renameat(from.fd(), source.c_str(), to.fd(), destination.c_str()) != 0) {
    throwFileError("rename", to.entry(destination), errno);
  }
}

// Tries the atomic renameat2 first. The fallback links the new name and then unlinks the old one,
// so for a moment both names exist, and a crash in between can leave both. A directory skips the
// fallback and throws the error of the first attempt.
void ProductionDurableFileSystem::renameWithoutReplacing(const DirectoryHandle& sourceParent,
                                                         const std::string& source,
                                                         const DirectoryHandle& destinationParent,
                                                         const std::string& destination) {
  const PosixDirectoryHandle& from = posix(sourceParent);
  const PosixDirectoryHandle& to = posix(destinationParent);
  if (::renameat2(from.fd(), source.c_str(), to.fd(), destination.c_str(), RENAME_NOREPLACE) == 0) return;
  int error = errno;
  if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
    // The file system refuses the flag: link(2) is create-only as well, but
    // moves no directory, and a replacing rename is never a fallback.
    struct stat st {};
    if (::fstatat(from.fd(), source.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      error = errno;
    } else if (!S_ISDIR(st.st_mode)) {
      // linkat fails with EEXIST when the destination exists, which keeps the promise not to
      // replace. With flags 0 a symbolic link is linked itself, not its target.
      if (::linkat(from.fd(), source.c_str(), to.fd(), destination.c_str(), 0) != 0) {
        error = errno;
      } else if (::unlinkat(from.fd(), source.c_str(), 0) != 0) {
        // Kept before the new link is taken back, as that unlinkat may change errno.
        error = errno;
        ::unlinkat(to.fd(), destination.c_str(), 0);
      } else {
        return;
      }
    }
  }
  throwFileError("rename", to.entry(destination), error);
}

void ProductionDurableFileSystem::removeFile(const DirectoryHandle& parent, const std::string& name) {
  const PosixDirectoryHandle& at = posix(parent);
  if (::unlinkat(at.fd(), name.c_str(), 0) != 0) throwFileError("unlink", at.entry(name), errno);
}

void ProductionDurableFileSystem::removeDirectory(const DirectoryHandle& parent, const std::string& name) {
  const PosixDirectoryHandle& at = posix(parent);
  if (::unlinkat(at.fd(), name.c_str(), AT_REMOVEDIR) != 0) throwFileError("rmdir", at.entry(name), errno);
}

}  // namespace korvello

namespace korvello {

std::string ProductionDurableFileSystem::resolvingSymbolicLinks(const FileURL& url) {
  return resolvingSymlinksInPath(url.fileSystemPath());
}

// Copies from the source's current position until a read returns zero, in pieces of at most 1 MiB:
// 2.5 MiB takes at least three writes. It neither flushes nor closes the destination.
void DurableFileSystem::copyContents(ReadableFile& source, WritableFile& destination) {
  std::vector<std::byte> buffer(1 << 20);
  while (const std::size_t count = source.read(buffer)) destination.write(std::span(buffer.data(), count));
}

void ProductionDurableFileSystem::copyContents(ReadableFile& source, WritableFile& destination) {
  auto* from = dynamic_cast<PosixReadableFile*>(&source);
  auto* to = dynamic_cast<PosixWritableFile*>(&destination);
  // The pointer casts give null for other implementations, which then go through the virtual read
  // and write instead of descriptors.
  if (!from || !to) return DurableFileSystem::copyContents(source, destination);
  for (;;) {
    // Null offsets make the kernel use and advance both files' own offsets. Each call asks for up
    // to 1 GiB and may copy less, so the loop repeats until zero.
    const ssize_t copied = ::copy_file_range(from->fd(), nullptr, to->fd(), nullptr, 1 << 30, 0);
    if (copied > 0) continue;
    if (copied == 0) return;
    if (errno == EINTR) continue;
    // Not offered between these two files: the plain copy goes on from
    // where the kernel stopped (both offsets moved together).
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM) {
      return DurableFileSystem::copyContents(source, destination);
    }
    throwFileError("copy_file_range", to->path(), errno);
  }
}

std::int64_t ProductionDurableFileSystem::maximumNameLength(const FileURL& directory) {
  // pathconf returns -1 both for an error and for no limit, and leaves errno alone in the second
  // case. Clearing it keeps a stale code from an earlier call out of the error.
  errno = 0;
  const long limit = ::pathconf(directory.fileSystemPath().c_str(), _PC_NAME_MAX);
  if (limit < 1) throwFileError("pathconf", directory.fileSystemPath(), errno);
  return limit;
}

namespace {

// Every read and write names its position, and pread and pwrite leave the file offset alone, so
// the order of accesses does not affect where they land.
class PosixEditableFile final : public EditableFile {
public:
  PosixEditableFile(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  FileStatus status() const override {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) throwFileError("fstat", path_, errno);
    return fileStatusOf(st);
  }

  std::size_t readAt(std::int64_t offset, std::span<std::byte> buffer) override {
    const ssize_t count = retryingOnInterrupt(
        [&] { return ::pread(fd_.get(), buffer.data(), buffer.size(), static_cast<off_t>(offset)); });
    if (count < 0) throwFileError("read", path_, errno);
    return static_cast<std::size_t>(count);
  }

  // Short writes continue at the matching place: for 1,000 bytes at offset 4,096, if the first
  // call takes 600, the next writes 400 at 4,696. Writing past the end extends the file.
  void writeAt(std::int64_t offset, std::span<const std::byte> bytes) override {
    std::size_t written = 0;
    while (written < bytes.size()) {
      const ssize_t count = retryingOnInterrupt([&] {
        return ::pwrite(fd_.get(), bytes.data() + written, bytes.size() - written,
                        static_cast<off_t>(offset + static_cast<std::int64_t>(written)));
      });
      if (count < 0) throwFileError("write", path_, errno);
      if (count == 0) throwFileError("write", path_, EIO);
      written += static_cast<std::size_t>(count);
    }
  }

  void synchronize() override {
    if (retryingOnInterrupt([&] { return ::fsync(fd_.get()); }) != 0) throwFileError("fsync", path_, errno);
  }

  void close() override { fd_.close(path_); }

private:
  UniqueFd fd_;
  std::string path_;
};

}  // namespace

// Without O_CREAT or O_TRUNC the file must already exist, and its content is kept.
std::unique_ptr<EditableFile> ProductionDurableFileSystem::openForEditing(const FileURL& file) {
  return std::make_unique<PosixEditableFile>(openNoFollow(file.fileSystemPath(), O_RDWR | O_NONBLOCK),
                                             file.fileSystemPath());
}

}  // namespace korvello

namespace korvello {

// Unlike the mode given at creation, fchmod is not filtered by the umask. This overload does not
// flush the change; the one for a ReadableFile does.
void ProductionDurableFileSystem::setPermissions(const DirectoryHandle& directory, std::uint32_t mode) {
  const PosixDirectoryHandle& at = posix(directory);
  if (::fchmod(at.fd(), static_cast<mode_t>(mode & 07777)) != 0) throwFileError("fchmod", at.path(), errno);
}

// The directory only selects the file system: syncfs flushes everything pending on it, including
// files outside this directory.
void ProductionDurableFileSystem::synchronizeFileSystem(const FileURL& directory) {
  const UniqueFd fd = openNoFollow(directory.fileSystemPath(), O_RDONLY | O_DIRECTORY);
  if (::syncfs(fd.get()) != 0) throwFileError("syncfs", directory.fileSystemPath(), errno);
}

namespace {

// A flock lock belongs to the open file description, so two separate openings of one file exclude
// each other even within a process.
class PosixLockFile final : public LockFile {
public:
  PosixLockFile(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  ~PosixLockFile() override {
    // Unlocks explicitly because closing alone would leave the lock held while a duplicate
    // descriptor, such as one inherited by a forked child, is open. Members are destroyed after
    // this body, so fd_ is still open here.
    if (locked_) ::flock(fd_.get(), LOCK_UN);
  }

  FileStatus status() const override {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) throwFileError("fstat", path_, errno);
    return fileStatusOf(st);
  }

  bool lock(Mode mode, std::chrono::milliseconds bound) override {
    const auto kind = mode == Mode::shared ? ScopedFileLock::Mode::shared : ScopedFileLock::Mode::exclusive;
    if (!flockWithin(fd_.get(), kind, bound, path_)) return false;
    // Set only after success, so the destructor does not unlock what was never locked.
    locked_ = true;
    return true;
  }

private:
  UniqueFd fd_;
  std::string path_;
  bool locked_ = false;
};

// O_CREAT without O_EXCL lets processes racing to create the file all open the same one. When not
// creating, a missing file is an error.
int lockFileFlags(LockFile::Opening opening) {
  return O_RDWR | (opening == LockFile::Opening::creating ? O_CREAT : 0) | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
}

}  // namespace

// Opening takes no lock; that is left to lock() on the result. The mode 0600 applies only if this
// call creates the file, and an existing one keeps its permissions.
std::unique_ptr<LockFile> ProductionDurableFileSystem::openLockFile(const FileURL& file, LockFile::Opening opening) {
  const std::string& path = file.fileSystemPath();
  const int fd = retryingOnInterrupt([&] { return ::open(path.c_str(), lockFileFlags(opening), 0600); });
  if (fd < 0) throwFileError("open", path, errno);
  return std::make_unique<PosixLockFile>(UniqueFd(fd), path);
}

std::unique_ptr<LockFile> ProductionDurableFileSystem::openLockFile(const DirectoryHandle& parent,
                                                                    const std::string& name,
                                                                    LockFile::Opening opening) {
  const PosixDirectoryHandle& at = posix(parent);
  const int fd = retryingOnInterrupt([&] { return ::openat(at.fd(), name.c_str(), lockFileFlags(opening), 0600); });
  if (fd < 0) throwFileError("open", at.entry(name), errno);
  return std::make_unique<PosixLockFile>(UniqueFd(fd), at.entry(name));
}

// fchmod needs ownership, not write access, so a descriptor opened for reading will do. The fsync
// then makes the new mode durable along with the file; if it throws, the mode has already changed.
void ProductionDurableFileSystem::setPermissions(const ReadableFile& file, std::uint32_t mode) {
  const auto& opened = dynamic_cast<const PosixReadableFile&>(file);
  if (::fchmod(opened.fd(), static_cast<mode_t>(mode & 07777)) != 0) throwFileError("fchmod", opened.path(), errno);
  if (retryingOnInterrupt([&] { return ::fsync(opened.fd()); }) != 0) throwFileError("fsync", opened.path(), errno);
}

}  // namespace korvello
