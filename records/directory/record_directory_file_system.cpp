/*
 * Carries out the coordinator's file steps and reports their failures as errno values. Steps on
 * entries go through the shared durable file system, whose exceptions `errnoOfStep` turns into
 * numbers; descriptor work such as open, fsync, read and the file copy calls Linux directly and
 * repeats a call interrupted by a signal. The two sibling makers follow one pattern: make a
 * randomly named file beside the destination, fill it, close it, and remove it again if filling or
 * closing failed. Moving the finished sibling into place is left to the caller.
 */
#include "records/directory/record_directory_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/durable_write.h"
#include "core/file_error.h"
#include "core/file_io.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/uuid.h"
#include "domain/paths/app_paths.h"

namespace korvello {

namespace {

// Must be called straight after the system call, since errno holds only until another call changes
// it.
int resultOf(int rc) { return rc == 0 ? 0 : errno; }

// Copies the whole of `source` (at offset 0) into `target`: in the kernel
// where the file system can, else through a buffer. 0 or the errno.
int copyContents(int source, int target) {
  // Once cleared this stays false, so the loop goes on with read and write for the rest of the
  // file.
  bool inKernel = true;
  for (;;) {
    if (inKernel) {
      // Null offsets make the kernel use and advance both descriptors' own positions. That is what
      // lets the loop continue after a partial copy, and lets the buffered copy take over at the
      // right byte. One call asks for at most 1 GiB, so a 2.5 GiB file takes at least three calls
      // that copy, then one that returns 0.
      ssize_t copied = ::copy_file_range(source, nullptr, target, nullptr, 1 << 30, 0);
      if (copied > 0) continue;
      if (copied == 0) return 0;
      if (errno == EINTR) continue;
      // Not offered between these two files: the plain copy from where the
      // kernel stopped (both offsets moved together).
      if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM) {
        inKernel = false;
        continue;
      }
      return errno;
    }
    char buffer[65536];
    ssize_t count = ::read(source, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return errno;
    if (count == 0) return 0;
    // A write may take fewer bytes than offered. If 65536 were read and 40000 written, the next
    // round offers the remaining 25536 from `buffer + 40000`; reading again before that would lose
    // them.
    for (ssize_t written = 0; written < count;) {
      ssize_t n = ::write(target, buffer + written, static_cast<std::size_t>(count - written));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      written += n;
    }
  }
}

// Translates the durable file system's status into the form the coordinator compares. The type
// becomes the bare S_IF constant, so that it equals what the `struct stat` overload below yields
// for the same entry.
RecordDirectoryFileStatus statusOf(const FileStatus& status) {
  mode_t type = 0;
  switch (status.type) {
    case FileStatus::Type::regular: type = S_IFREG; break;
    case FileStatus::Type::directory: type = S_IFDIR; break;
    case FileStatus::Type::symbolicLink: type = S_IFLNK; break;
    case FileStatus::Type::other: type = 0; break;  // neither a file nor a directory nor a link
  }
  using Clock = std::chrono::system_clock;
  // Seconds and nanoseconds are added first and then cast to the clock's own tick, which drops any
  // finer part. Both overloads do this alike, because the status is compared as a whole and a
  // different rounding would make an unchanged entry look changed.
  const auto modified = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(status.modifiedSeconds) + std::chrono::nanoseconds(status.modifiedNanoseconds)));
  return RecordDirectoryFileStatus{type, status.deviceID, status.fileID, static_cast<uid_t>(status.ownerID), modified};
}

// Used where this class has called lstat itself. Masking with S_IFMT removes the permission bits:
// mode 040700 becomes 040000, which is S_IFDIR, so `isDirectory` can test for plain equality.
RecordDirectoryFileStatus statusOf(const struct stat& st) {
  const auto modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                      std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return RecordDirectoryFileStatus{static_cast<mode_t>(st.st_mode & S_IFMT), static_cast<std::uint64_t>(st.st_dev),
                                   static_cast<std::uint64_t>(st.st_ino), st.st_uid, modified};
}

}  // namespace

bool RecordDirectoryFileStatus::isDirectory() const { return type == S_IFDIR; }
bool RecordDirectoryFileStatus::isRegularFile() const { return type == S_IFREG; }

std::expected<RecordDirectoryFileStatus, int> ProductionRecordDirectoryFileSystem::lstat(const FileURL& path) {
  std::optional<FileStatus> status;
  if (const int error = errnoOfStep([&] { status = fileSystem_->status(path); })) return std::unexpected(error);
  // The step can succeed and still give no status; that means there is no such entry, and callers
  // get the same ENOENT that lstat(2) would give.
  if (!status) return std::unexpected(ENOENT);
  return statusOf(*status);
}

std::expected<std::vector<std::string>, int> ProductionRecordDirectoryFileSystem::contentsOfDirectory(
    const FileURL& path) {
  try {
    // The listing reports failure by throwing, so the exception is caught here to keep the rule
    // that failures are returned as values.
    return directoryEntryNames(path.fileSystemPath());
  } catch (const FileError& error) {
    return std::unexpected(error.errnoValue());
  }
}

int ProductionRecordDirectoryFileSystem::makeDirectory(const FileURL& path, mode_t mode) {
  return errnoOfStep([&] { fileSystem_->createDirectory(path, static_cast<std::uint32_t>(mode)); });
}

int ProductionRecordDirectoryFileSystem::removeDirectory(const FileURL& path) {
  return errnoOfStep([&] { fileSystem_->removeDirectory(path); });
}

int ProductionRecordDirectoryFileSystem::unlink(const FileURL& path) {
  return errnoOfStep([&] { fileSystem_->removeFile(path); });
}

int ProductionRecordDirectoryFileSystem::renameExclusive(const FileURL& source, const FileURL& destination) {
  return errnoOfStep([&] { fileSystem_->renameWithoutReplacing(source, destination); });
}

int ProductionRecordDirectoryFileSystem::rename(const FileURL& source, const FileURL& destination) {
  return errnoOfStep([&] { fileSystem_->rename(source, destination); });
}

std::expected<UniqueFd, int> ProductionRecordDirectoryFileSystem::open(const FileURL& path, int flags) {
  int fd;
  // A signal can interrupt an open before it yields a descriptor. Repeating it here keeps EINTR
  // from reaching the coordinator as a failed step.
  do {
    fd = ::open(path.fileSystemPath().c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(errno);
  return UniqueFd(fd);
}

int ProductionRecordDirectoryFileSystem::fsync(int fd) {
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return resultOf(rc);
}

std::expected<std::string, int> ProductionRecordDirectoryFileSystem::readFile(const FileURL& path) {
  std::string bytes;
  // The bytes are returned only when the step reported no error, so a partly read file is never
  // taken for its content.
  if (const int error = errnoOfStep([&] { bytes = readFileContents(*fileSystem_, path); })) return std::unexpected(error);
  return bytes;
}

std::expected<std::size_t, int> ProductionRecordDirectoryFileSystem::read(int fd, char* buffer, std::size_t size) {
  ssize_t count;
  do {
    count = ::read(fd, buffer, size);
  } while (count < 0 && errno == EINTR);
  if (count < 0) return std::unexpected(errno);
  // The count may be smaller than `size` before the end of the file; only 0 marks the end, so a
  // caller that needs everything has to loop.
  return static_cast<std::size_t>(count);
}

std::expected<FileURL, int> ProductionRecordDirectoryFileSystem::copyFileToTemporarySibling(
    const FileURL& source, std::uint64_t deviceID, std::uint64_t fileID, const FileURL& destination) {
  int sourceFd;
  do {
    // O_NOFOLLOW makes the open fail with ELOOP when the last name is a symbolic link, instead of
    // copying what the link points to.
    sourceFd = ::open(source.fileSystemPath().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  } while (sourceFd < 0 && errno == EINTR);
  if (sourceFd < 0) return std::unexpected(errno);
  UniqueFd input(sourceFd);
  struct stat st {};
  // The identity is taken from the open descriptor, not from the path. A rename after this point
  // cannot change which file is read.
  if (::fstat(input.get(), &st) != 0) return std::unexpected(errno);
  // The file opened must be the one identified earlier: a name may point at
  // another file by now.
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_dev) != deviceID ||
      static_cast<std::uint64_t>(st.st_ino) != fileID) {
    return std::unexpected(ESTALE);
  }
  // The temporary shares the destination's parent directory, so a later rename into place normally
  // stays within one file system and needs no second copy.
  const FileURL temporary = destination.deletingLastPathComponent().appending(
      durableWriteTemporaryName(destination.lastPathComponent(), Uuid::random()), false);
  int targetFd;
  do {
    // Create-only: a copy never lands on an existing entry.
    targetFd = ::open(temporary.fileSystemPath().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (targetFd < 0 && errno == EINTR);
  if (targetFd < 0) return std::unexpected(errno);
  UniqueFd output(targetFd);
  int error = copyContents(input.get(), output.get());
  if (error == 0) {
    try {
      // Closed explicitly because some file systems report a failed write only at close; leaving
      // it to the destructor would lose that error.
      output.close(temporary.fileSystemPath());
    } catch (const FileError& closing) {
      error = closing.errnoValue();
    }
  }
  if (error != 0) {
    // Lets go of the descriptor before the name is removed. The unlink result is ignored so that
    // the caller gets the error that stopped the copy.
    output.reset();
    ::unlink(temporary.fileSystemPath().c_str());
    return std::unexpected(error);
  }
  return temporary;
}

std::expected<FileURL, int> ProductionRecordDirectoryFileSystem::writeTemporarySibling(
    std::string_view bytes, const FileURL& destination) {
  const FileURL temporary = destination.deletingLastPathComponent().appending(
      durableWriteTemporaryName(destination.lastPathComponent(), Uuid::random()), false);
  std::unique_ptr<WritableFile> file;
  // Create-only and 0600: nothing is overwritten, and only a file made here
  // is removed on failure.
  if (const int error = errnoOfStep([&] { file = fileSystem_->createFile(temporary, 0600); })) {
    return std::unexpected(error);
  }
  // Write and close count as one step: if the write throws, the close is skipped and the first
  // failure is the one returned.
  const int error = errnoOfStep([&] {
    file->write(std::as_bytes(std::span(bytes.data(), bytes.size())));
    file->close();
  });
  // The file object is destroyed before its name is removed below, on success and failure alike.
  file.reset();
  if (error != 0) {
    // A failure to remove the temporary is dropped on purpose, since `error` already holds the
    // cause the caller needs.
    errnoOfStep([&] { fileSystem_->removeFile(temporary); });
    return std::unexpected(error);
  }
  return FileURL::asStored(temporary.fileSystemPath(), false);
}

bool ProductionRecordDirectoryFileSystem::prepareOwnedDirectory(const FileURL& directory,
                                                                const FileURL& root, bool create) {
  return AppPaths::prepareOwnedDirectory(directory.fileSystemPath(), root.fileSystemPath(), create);
}

std::string ProductionRecordDirectoryFileSystem::resolvingSymlinks(const FileURL& path) {
  return resolvingSymlinksInPath(path.fileSystemPath());
}

std::string ProductionRecordDirectoryFileSystem::resolvingSymlinks(const FileURL& path,
                                                                   const FileURL& resolvedParent) {
  return resolvingSymlinksWithStatus(path, resolvedParent).canonicalPath;
}

RecordDirectoryFileSystem::ResolvedDirectory ProductionRecordDirectoryFileSystem::resolvingSymlinksWithStatus(
    const FileURL& path, const FileURL& resolvedParent) {
  // The resolution keeps a name that is no link, and appends a missing one
  // to its resolved parent as well.
  struct stat st {};
  const bool found = ::lstat(path.fileSystemPath().c_str(), &st) == 0;
  // The short way applies when the last name is not a link, or when lstat says it does not exist.
  // With the parent resolved to `/data/records`, a path ending in `a` gives `/data/records/a`
  // without looking at the upper levels again. Other errors, such as EACCES, take the full
  // resolution below.
  if (found ? !S_ISLNK(st.st_mode) : (errno == ENOENT || errno == ENOTDIR)) {
    ResolvedDirectory resolved{resolvedParent.appending(path.lastPathComponent(), false).fileSystemPath(), std::nullopt};
    // The status comes from the same lstat that chose this branch, which saves the caller a second
    // call. A regular file or a missing name leaves it empty.
    if (found && S_ISDIR(st.st_mode)) resolved.directoryStatus = statusOf(st);
    return resolved;
  }
  // No status here: the lstat above described the link itself or failed, so it says nothing about
  // the resolved directory.
  return {resolvingSymlinksInPath(path.fileSystemPath()), std::nullopt};
}

}  // namespace korvello
