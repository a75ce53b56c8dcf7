#include "core/durable_write.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "core/durable_file_system.h"
#include "core/eintr.h"
#include "core/file_error.h"
#include "core/file_path.h"
#include "core/posix_file.h"
#include "core/uuid.h"

namespace korvello {

namespace {

std::string_view caseName(ExclusiveFilePublicationError::Case c) {
  switch (c) {
    case ExclusiveFilePublicationError::Case::publicationFailed: return "publicationFailed";
    case ExclusiveFilePublicationError::Case::invalidSource: return "invalidSource";
    case ExclusiveFilePublicationError::Case::destinationAlreadyExists: return "destinationAlreadyExists";
  }
  return "unknown";
}

// A step of the file system, its `FileError` as the publication's error.
template <class Step>
void publicationStep(Step&& step) {
  try {
    step();
  } catch (const FileError& error) {
    throw ExclusiveFilePublicationError::publicationFailed(error.errnoValue());
  }
}

// Read before main: no write of this process can precede it. The margin
// covers the kernel's coarse file-time clock, which may lag the real-time
// clock by a tick, so a file written right after start never looks older.
const std::chrono::system_clock::time_point processStart = std::chrono::system_clock::now() - std::chrono::seconds(1);

int renameNoReplaceSystem(const char* source, const char* destination) {
  return ::renameat2(AT_FDCWD, source, AT_FDCWD, destination, RENAME_NOREPLACE);
}

int linkThenUnlinkReturningErrno(const std::string& source, const std::string& destination) noexcept {
  if (::link(source.c_str(), destination.c_str()) != 0) return errno;
  if (::unlink(source.c_str()) != 0) {
    int error = errno;
    // Both names now lead to the source; undo the new name so the caller
    // still owns exactly the entry it had.
    ::unlink(destination.c_str());
    return error;
  }
  return 0;
}

}  // namespace

namespace durable_write_internal {

void linkThenUnlink(const std::string& source, const std::string& destination) {
  int error = linkThenUnlinkReturningErrno(source, destination);
  if (error == EEXIST) throw ExclusiveFilePublicationError::destinationAlreadyExists();
  if (error != 0) throw ExclusiveFilePublicationError::publicationFailed(error);
}

int renameWithoutReplacing(int (*renameNoReplace)(const char*, const char*), const std::string& source,
                           const std::string& destination) noexcept {
  // RENAME_NOREPLACE moves the entry only when the destination name is free,
  // atomically: of two movers to one name exactly one succeeds.
  if (renameNoReplace(source.c_str(), destination.c_str()) == 0) return 0;
  int error = errno;
  if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) return error;
  // The file system refuses the flag. link(2) is create-only too, but cannot
  // move a directory; a replacing rename is never a fallback.
  struct stat status {};
  if (::lstat(source.c_str(), &status) != 0) return errno;
  if (S_ISDIR(status.st_mode)) return error;
  return linkThenUnlinkReturningErrno(source, destination);
}

}  // namespace durable_write_internal

std::string writeTemporarySibling(std::string_view bytes, const std::string& destination) {
  std::string directory = parentPath(destination);
  std::string path = joinPath(directory, durableWriteTemporaryName(lastPathComponent(destination), Uuid::random()));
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

std::string durableWriteTemporaryName(std::string_view name, const Uuid& uuid) {
  return "." + std::string(name) + "." + uuid.uuidString() + ".tmp";
}

bool isDurableWriteTemporaryName(std::string_view entry) {
  constexpr std::string_view suffix = ".tmp";
  // ".", at least one character of name, ".", 36 of UUID, ".tmp".
  if (entry.size() < 1 + 1 + 1 + 36 + suffix.size() || entry.front() != '.' || !entry.ends_with(suffix)) return false;
  const std::string_view uuid = entry.substr(entry.size() - suffix.size() - 36, 36);
  return entry[entry.size() - suffix.size() - 37] == '.' && isCanonicalUuidText(uuid);
}

std::chrono::system_clock::time_point processStartTime() { return processStart; }

void writeDataAtomically(std::string_view bytes, const std::string& destination) {
  std::string temporary = writeTemporarySibling(bytes, destination);
  RemoveOnExit removeTemporary(temporary);
  int fd = retryingOnInterrupt([&] { return ::open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); });
  if (fd < 0) throwFileError("open", temporary, EIO);
  UniqueFd owner(fd);
  // The content must be on storage before the name points at it; otherwise a
  // crash after the rename could leave an empty or torn destination.
  if (retryingOnInterrupt([&] { return ::fsync(fd); }) != 0) throwFileError("fsync", temporary, EIO);
  renameItemPOSIX(temporary, destination);
  removeTemporary.dismiss();
  // The rename itself is only durable once the directory entry is synced.
  try {
    fsyncPath(parentPath(destination));
  } catch (const FileError&) {
    throwFileError("fsync", parentPath(destination), EIO);
  }
}

namespace {

// A new hidden sibling of `destination` holding `bytes`, on storage; removed
// again when a step fails. The atomic write has always told a failed sync as
// EIO, which `syncFailureAsIO` keeps.
FileURL synchronizedSibling(DurableFileSystem& fileSystem, std::string_view bytes, const FileURL& destination,
                            bool syncFailureAsIO) {
  const FileURL temporary = destination.deletingLastPathComponent().appending(
      durableWriteTemporaryName(destination.lastPathComponent(), Uuid::random()), false);
  std::unique_ptr<WritableFile> file = fileSystem.createFile(temporary, 0600);
  try {
    file->write(std::as_bytes(std::span(bytes.data(), bytes.size())));
    file->close();
    file.reset();
    try {
      fileSystem.synchronizeFile(temporary);
    } catch (const FileError&) {
      if (!syncFailureAsIO) throw;
      throwFileError("fsync", temporary.fileSystemPath(), EIO);
    }
  } catch (...) {
    file.reset();
    removeItemQuietly(fileSystem, temporary);
    throw;
  }
  return temporary;
}

}  // namespace

FileURL writeSynchronizedTemporarySibling(DurableFileSystem& fileSystem, std::string_view bytes,
                                          const FileURL& destination) {
  return synchronizedSibling(fileSystem, bytes, destination, false);
}

void replaceDurably(DurableFileSystem& fileSystem, const FileURL& source, const FileURL& destination) {
  fileSystem.rename(source, destination);
  fileSystem.synchronizeDirectory(destination.deletingLastPathComponent());
}

void writeDataAtomically(DurableFileSystem& fileSystem, std::string_view bytes, const FileURL& destination) {
  // The content must be on storage before the name points at it.
  const FileURL temporary = synchronizedSibling(fileSystem, bytes, destination, true);
  try {
    fileSystem.rename(temporary, destination);
  } catch (...) {
    removeItemQuietly(fileSystem, temporary);
    throw;
  }
  const FileURL directory = destination.deletingLastPathComponent();
  try {
    fileSystem.synchronizeDirectory(directory);
  } catch (const FileError&) {
    throwFileError("fsync", directory.fileSystemPath(), EIO);
  }
}

void removeItemQuietly(DurableFileSystem& fileSystem, const FileURL& url) noexcept {
  try {
    fileSystem.removeItem(url);
  } catch (...) {
  }
}

std::string readFileContents(DurableFileSystem& fileSystem, const FileURL& file) {
  std::unique_ptr<ReadableFile> in = fileSystem.openForReading(file);
  std::string bytes;
  char buffer[64 * 1024];
  while (std::size_t count = in->read(std::as_writable_bytes(std::span(buffer)))) bytes.append(buffer, count);
  return bytes;
}

void writeManyDataAtomically(DurableFileSystem& fileSystem, std::span<const DurableReplacement> replacements) {
  if (replacements.empty()) return;
  std::vector<FileURL> temporaries;
  temporaries.reserve(replacements.size());
  std::size_t renamed = 0;
  // Removes what was not renamed yet, whatever fails.
  struct Leftovers {
    DurableFileSystem& fileSystem;
    std::vector<FileURL>& temporaries;
    std::size_t& renamed;
    ~Leftovers() {
      for (std::size_t i = renamed; i < temporaries.size(); ++i) {
        try {
          fileSystem.removeFile(temporaries[i]);
        } catch (...) {
        }
      }
    }
  } leftovers{fileSystem, temporaries, renamed};
  for (const DurableReplacement& replacement : replacements) {
    const FileURL destination = FileURL::file(replacement.destination);
    const FileURL temporary = destination.deletingLastPathComponent().appending(
        durableWriteTemporaryName(destination.lastPathComponent(), Uuid::random()), false);
    std::unique_ptr<WritableFile> file = fileSystem.createFile(temporary, 0600);
    temporaries.push_back(temporary);
    file->write(std::as_bytes(std::span(replacement.bytes.data(), replacement.bytes.size())));
    file->close();
  }
  // One synchronization per volume the destinations lie on.
  std::map<std::uint64_t, FileURL> volumes;
  for (const FileURL& temporary : temporaries) {
    const std::optional<FileStatus> status = fileSystem.status(temporary);
    if (!status) throwFileError("lstat", temporary.fileSystemPath(), ENOENT);
    volumes.try_emplace(status->deviceID, temporary.deletingLastPathComponent());
  }
  auto synchronize = [&] {
    for (const auto& [device, directory] : volumes) {
      try {
        fileSystem.synchronizeFileSystem(directory);
      } catch (const FileError& error) {
        throwFileError(error.operation() == "open" ? "open" : "syncfs", directory.fileSystemPath(), EIO);
      }
    }
  };
  // All contents reach storage before any name points at them.
  synchronize();
  for (; renamed < replacements.size(); ++renamed) {
    fileSystem.rename(temporaries[renamed], FileURL::file(replacements[renamed].destination));
  }
  synchronize();
}

void createDirectories(DurableFileSystem& fileSystem, const FileURL& directory, std::uint32_t mode) {
  const std::string& path = directory.fileSystemPath();
  if (path.empty()) return;
  if (std::optional<FileStatus> status = fileSystem.status(directory)) {
    if (status->type != FileStatus::Type::directory) throwFileError("mkdir", path, ENOTDIR);
    return;
  }
  const FileURL parent = directory.deletingLastPathComponent();
  if (!parent.fileSystemPath().empty() && parent.fileSystemPath() != path) createDirectories(fileSystem, parent, mode);
  try {
    fileSystem.createDirectory(directory, mode);
  } catch (const FileError& error) {
    if (error.errnoValue() != EEXIST) throw;
  }
}

void writeManyDataAtomically(std::span<const DurableReplacement> replacements) {
  writeManyDataAtomically(*DurableFileSystem::production(), replacements);
}

int renameWithoutReplacing(const std::string& source, const std::string& destination) noexcept {
  return durable_write_internal::renameWithoutReplacing(renameNoReplaceSystem, source, destination);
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

void ExclusiveFilePublisher::synchronizeFile(const std::string& file) const {
  publicationStep([&] { fileSystem->synchronizeFile(FileURL::file(file)); });
}

void ExclusiveFilePublisher::renameWithoutReplacing(const std::string& source, const std::string& destination) const {
  try {
    fileSystem->renameWithoutReplacing(FileURL::file(source), FileURL::file(destination));
  } catch (const FileError& error) {
    if (error.errnoValue() == EEXIST) throw ExclusiveFilePublicationError::destinationAlreadyExists();
    throw ExclusiveFilePublicationError::publicationFailed(error.errnoValue());
  }
}

void ExclusiveFilePublisher::synchronizeDirectory(const std::string& directory) const {
  publicationStep([&] { fileSystem->synchronizeDirectory(FileURL::directory(directory)); });
}

ExclusiveFilePublicationToken ExclusiveFilePublisher::publish(const std::string& stagedSource,
                                                              const std::string& destination) const {
  std::string source = standardizedPath(stagedSource);
  std::string target = standardizedPath(destination);
  // The staged bytes reach storage before the file gets its public name.
  synchronizeFile(source);
  // Identity before the rename: a rename within one file system keeps it, and
  // afterwards the name may already belong to someone else.
  FileIdentity identity = fileIdentity(source);
  renameWithoutReplacing(source, target);
  ExclusiveFilePublicationToken token{target, identity.deviceID, identity.fileID};
  try {
    synchronizeDirectory(parentPath(target));
  } catch (...) {
    withdraw(token);
    throw;
  }
  return token;
}

FileIdentity ExclusiveFilePublisher::fileIdentity(const std::string& path) const {
  FileStatus status;
  try {
    // Opened, not looked up: the identity is that of the object a reader of
    // the name gets, never of a link or a FIFO's writer to wait for.
    status = fileSystem->openForReading(FileURL::file(path))->status();
  } catch (const FileError&) {
    throw ExclusiveFilePublicationError::invalidSource();
  }
  if (status.type != FileStatus::Type::regular) throw ExclusiveFilePublicationError::invalidSource();
  return FileIdentity{status.deviceID, status.fileID};
}

void ExclusiveFilePublisher::withdraw(const ExclusiveFilePublicationToken& token) const noexcept {
  FileIdentity identity;
  try {
    identity = fileIdentity(token.destinationURL);
  } catch (...) {
    return;
  }
  // A different file at the name is somebody else's: it stays.
  if (identity != FileIdentity{token.deviceID, token.fileID}) return;
  try {
    fileSystem->removeFile(FileURL::file(token.destinationURL));
  } catch (...) {
  }
  try {
    fileSystem->synchronizeDirectory(FileURL::directory(parentPath(token.destinationURL)));
  } catch (...) {
  }
}

}  // namespace korvello
