#include "core/durable_write.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/file_error.h"
#include "core/file_path.h"
#include "core/posix_file.h"
#include "core/uuid.h"

namespace korvello {

namespace {

int openNoInterrupt(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int fsyncNoInterrupt(int fd) {
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

std::string_view caseName(ExclusiveFilePublicationError::Case c) {
  switch (c) {
    case ExclusiveFilePublicationError::Case::publicationFailed: return "publicationFailed";
    case ExclusiveFilePublicationError::Case::invalidSource: return "invalidSource";
    case ExclusiveFilePublicationError::Case::destinationAlreadyExists: return "destinationAlreadyExists";
  }
  return "unknown";
}

void synchronizeFileProduction(const std::string& file) {
  // O_NONBLOCK keeps a FIFO planted at the staged path from blocking the open;
  // it changes nothing for regular files.
  int fd = openNoInterrupt(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw ExclusiveFilePublicationError::publicationFailed(errno);
  UniqueFd owner(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw ExclusiveFilePublicationError::publicationFailed(errno);
  // No system call failed here; EINVAL says the argument was not a file we publish.
  if (!S_ISREG(st.st_mode)) throw ExclusiveFilePublicationError::publicationFailed(EINVAL);
  if (fsyncNoInterrupt(fd) != 0) throw ExclusiveFilePublicationError::publicationFailed(errno);
}

void renameWithoutReplacingProduction(const std::string& source, const std::string& destination) {
  // RENAME_NOREPLACE moves the entry only when the destination name is free,
  // atomically: of two publishers of one name exactly one succeeds.
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) return;
  int error = errno;
  if (error == EEXIST) throw ExclusiveFilePublicationError::destinationAlreadyExists();
  // Some file systems refuse the flag; link(2) is create-only too. A replacing
  // rename is never a fallback.
  if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
    durable_write_internal::linkThenUnlink(source, destination);
    return;
  }
  throw ExclusiveFilePublicationError::publicationFailed(error);
}

void synchronizeDirectoryProduction(const std::string& directory) {
  int fd = openNoInterrupt(directory.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw ExclusiveFilePublicationError::publicationFailed(errno);
  UniqueFd owner(fd);
  if (fsyncNoInterrupt(fd) != 0) throw ExclusiveFilePublicationError::publicationFailed(errno);
}

}  // namespace

namespace durable_write_internal {

void linkThenUnlink(const std::string& source, const std::string& destination) {
  if (::link(source.c_str(), destination.c_str()) != 0) {
    int error = errno;
    if (error == EEXIST) throw ExclusiveFilePublicationError::destinationAlreadyExists();
    throw ExclusiveFilePublicationError::publicationFailed(error);
  }
  if (::unlink(source.c_str()) != 0) {
    int error = errno;
    // Both names now lead to the staged file; undo the new name so the caller
    // still owns exactly the staged file it had.
    ::unlink(destination.c_str());
    throw ExclusiveFilePublicationError::publicationFailed(error);
  }
}

}  // namespace durable_write_internal

int renameWithoutReplacing(const std::string& source, const std::string& destination) noexcept {
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int error = errno;
  struct stat st {};
  bool refusedFlag = error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
  if (!refusedFlag || ::lstat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    errno = error;
    return -1;
  }
  if (::link(source.c_str(), destination.c_str()) != 0) return -1;
  if (::unlink(source.c_str()) != 0) {
    error = errno;
    // Both names lead to the file now; keep only the source, as it was.
    ::unlink(destination.c_str());
    errno = error;
    return -1;
  }
  return 0;
}

std::string writeTemporarySibling(std::string_view bytes, const std::string& destination) {
  std::string directory = parentPath(destination);
  std::string name = "." + lastPathComponent(destination) + "." + Uuid::random().uuidString() + ".tmp";
  std::string path = joinPath(directory, name);
  // O_EXCL: the write never overwrites, so a leftover of an earlier crash or a
  // planted file is never truncated. Only a file created here is removed.
  // 0600: what the application writes (meeting files among them) is the
  // user's alone.
  UniqueFd fd = openFile(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  RemoveOnExit removeOnFailure(path);
  writeAll(fd.get(), bytes, path);
  fd.close(path);
  removeOnFailure.dismiss();
  return path;
}

void writeDataAtomically(std::string_view bytes, const std::string& destination) {
  std::string temporary = writeTemporarySibling(bytes, destination);
  RemoveOnExit removeTemporary(temporary);
  int fd = openNoInterrupt(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throwFileError("open", temporary, EIO);
  UniqueFd owner(fd);
  // The content must be on storage before the name points at it; otherwise a
  // crash after the rename could leave an empty or torn destination.
  if (fsyncNoInterrupt(fd) != 0) throwFileError("fsync", temporary, EIO);
  renameItemPOSIX(temporary, destination);
  removeTemporary.dismiss();
  // The rename itself is only durable once the directory entry is synced.
  try {
    fsyncPath(parentPath(destination));
  } catch (const FileError&) {
    throwFileError("fsync", parentPath(destination), EIO);
  }
}

void renameItemPOSIX(const std::string& source, const std::string& destination) {
  if (::rename(source.c_str(), destination.c_str()) != 0) throwFileError("rename", source, errno);
}

void removeItemQuietly(const std::string& path) noexcept {
  try {
    removeTree(path);
  } catch (...) {
  }
}

ExclusiveFilePublicationError::ExclusiveFilePublicationError(Case c, std::int32_t errnoValue, std::string message)
    : Error("ExclusiveFilePublicationError", static_cast<int>(c), std::move(message)), case_(c), errno_(errnoValue) {}

ExclusiveFilePublicationError ExclusiveFilePublicationError::publicationFailed(std::int32_t errnoValue) {
  return ExclusiveFilePublicationError(Case::publicationFailed, errnoValue,
                                       fmt::format("{}({}): {}", caseName(Case::publicationFailed), errnoValue,
                                                   errnoText(errnoValue)));
}

ExclusiveFilePublicationError ExclusiveFilePublicationError::invalidSource() {
  return ExclusiveFilePublicationError(Case::invalidSource, 0, std::string(caseName(Case::invalidSource)));
}

ExclusiveFilePublicationError ExclusiveFilePublicationError::destinationAlreadyExists() {
  return ExclusiveFilePublicationError(Case::destinationAlreadyExists, 0,
                                       std::string(caseName(Case::destinationAlreadyExists)));
}

ExclusiveFilePublicationOperations ExclusiveFilePublicationOperations::production() {
  return ExclusiveFilePublicationOperations{synchronizeFileProduction, renameWithoutReplacingProduction,
                                            synchronizeDirectoryProduction};
}

ExclusiveFilePublicationToken ExclusiveFilePublisher::publish(const std::string& stagedSource,
                                                              const std::string& destination) const {
  std::string source = standardizedPath(stagedSource);
  std::string target = standardizedPath(destination);
  // The staged bytes reach storage before the file gets its public name.
  operations.synchronizeFile(source);
  // Identity before the rename: a rename within one file system keeps it, and
  // afterwards the name may already belong to someone else.
  FileIdentity identity = fileIdentity(source);
  operations.renameWithoutReplacing(source, target);
  ExclusiveFilePublicationToken token{target, identity.deviceID, identity.fileID};
  try {
    operations.synchronizeDirectory(parentPath(target));
  } catch (...) {
    withdraw(token, operations.synchronizeDirectory);
    throw;
  }
  return token;
}

FileIdentity ExclusiveFilePublisher::fileIdentity(const std::string& path) {
  int fd = openNoInterrupt(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw ExclusiveFilePublicationError::invalidSource();
  UniqueFd owner(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw ExclusiveFilePublicationError::invalidSource();
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

void ExclusiveFilePublisher::withdraw(const ExclusiveFilePublicationToken& token,
                                      const std::function<void(const std::string&)>& synchronize) noexcept {
  FileIdentity identity;
  try {
    identity = fileIdentity(token.destinationURL);
  } catch (...) {
    return;
  }
  // A different file at the name is somebody else's: it stays.
  if (identity != FileIdentity{token.deviceID, token.fileID}) return;
  ::unlink(token.destinationURL.c_str());
  try {
    if (synchronize) synchronize(parentPath(token.destinationURL));
  } catch (...) {
  }
}

}  // namespace korvello
