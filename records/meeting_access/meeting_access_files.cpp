/*
 * Implements the private-file checks, the bounded lock and the atomic replacement under the
 * meeting-access projection. The free functions take the file system as an argument, and
 * MeetingAccessFiles applies them to paths below its root. Taking the access lock first prepares
 * the two directories, then opens, checks and locks the lock file. The read, write, remove and
 * seal methods take no lock themselves, so a caller that needs exclusion runs them within
 * withAccessLock.
 */
#include "records/meeting_access/meeting_access_files.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <span>

#include "core/file_error.h"
#include "core/file_url.h"
#include "core/uuid.h"
#include "records/meeting_access_format/meeting_access_catalog.h"

namespace korvello {

std::string_view rawValue(MeetingAccessProjectionError::Case value) {
  using Case = MeetingAccessProjectionError::Case;
  switch (value) {
    case Case::invalidCatalog: return "invalidCatalog";
    case Case::generationExhausted: return "generationExhausted";
    case Case::unsafeFile: return "unsafeFile";
    case Case::pluginConnectionChanged: return "pluginConnectionChanged";
  }
  // Reached only by a value outside the enum. Leaving out a default label lets the compiler warn
  // when a new case has no name here.
  return "unsafeFile";
}

MeetingAccessProjectionError::MeetingAccessProjectionError(Case value)
    : Error("MeetingAccessProjectionError", static_cast<int>(value), std::string(rawValue(value))), value_(value) {}

namespace {

[[noreturn]] void throwUnsafe() {
  throw MeetingAccessProjectionError(MeetingAccessProjectionError::Case::unsafeFile);
}

}  // namespace

std::uint32_t validatePrivateFile(const FileStatus& status) {
  // A link count above 1 means the file can also be reached under another name. The permissions
  // are returned unchecked, so callers compare them themselves.
  if (status.type != FileStatus::Type::regular || status.ownerID != ::geteuid() || status.linkCount != 1) throwUnsafe();
  return status.permissions;
}

std::string readToEnd(ReadableFile& file) {
  std::string bytes;
  char buffer[64 * 1024];
  while (const std::size_t count = file.read(std::as_writable_bytes(std::span(buffer)))) bytes.append(buffer, count);
  return bytes;
}

std::unique_ptr<LockFile> lockPrivateLockFile(DurableFileSystem& fileSystem, const FileURL& file,
                                              std::chrono::milliseconds bound, LockFile::Mode mode) {
  std::unique_ptr<LockFile> lock = fileSystem.openLockFile(file, LockFile::Opening::creating);
  // The status comes from the opened handle, so the file checked is the one that gets locked, and
  // a wrong file is refused before any waiting.
  if (validatePrivateFile(lock->status()) != 0600) throwUnsafe();
  if (!lock->lock(mode, bound)) throwFileError("flock", file.fileSystemPath(), EWOULDBLOCK);
  return lock;
}

bool prepareMeetingAccessDirectory(const std::string& path, bool create, DurableFileSystem& fileSystem) {
  const FileURL url = FileURL::directory(path);
  std::optional<FileStatus> info = fileSystem.status(url);
  if (!info) {
    if (!create) return false;
    try {
      fileSystem.createDirectory(url, 0700);
    } catch (const FileError& error) {
      // EEXIST means that another process made the directory after the status call; the checks
      // below then decide about it.
      if (error.errnoValue() != EEXIST) throw;
    }
    // Without this a power cut could lose the new directory entry.
    fileSystem.synchronizeDirectory(url.deletingLastPathComponent());
    info = fileSystem.status(url);
    if (!info) throwFileError("lstat", path, ENOENT);
  }
  // The mask ignores bits above 0777: 01700 passes, while 0750 is refused.
  if (info->type != FileStatus::Type::directory || (info->permissions & 0777) != 0700 ||
      info->ownerID != ::geteuid()) {
    throwUnsafe();
  }
  return true;
}

MeetingAccessFiles::MeetingAccessFiles(FileURL applicationSupportDirectory, std::chrono::milliseconds lockBound,
                                       std::shared_ptr<DurableFileSystem> fileSystem)
    : root_(std::move(applicationSupportDirectory)), lockBound_(lockBound), fileSystem_(std::move(fileSystem)) {}

FileURL MeetingAccessFiles::accessParentPath() const {
  return root_.appending(kMeetingAccessDirectory, true);
}
FileURL MeetingAccessFiles::accessDirectoryPath() const {
  return accessParentPath().appending(kMeetingAccessVersionDirectory, true);
}
FileURL MeetingAccessFiles::lockFilePath() const {
  return accessDirectoryPath().appending(kMeetingAccessLockFile, false);
}
FileURL MeetingAccessFiles::catalogPath() const {
  return accessDirectoryPath().appending(kMeetingAccessCatalogFile, false);
}
FileURL MeetingAccessFiles::writerStatePath() const {
  return accessDirectoryPath().appending(kMeetingAccessWriterStateFile, false);
}

std::unique_ptr<LockFile> MeetingAccessFiles::acquireAccessLock(bool createDirectories, LockFile::Mode mode) const {
  // The parent comes first, because the version directory is created inside it.
  for (const FileURL& directory : {accessParentPath(), accessDirectoryPath()}) {
    if (!prepareMeetingAccessDirectory(directory.fileSystemPath(), createDirectories, *fileSystem_)) return nullptr;
  }
  std::unique_ptr<LockFile> lock = lockPrivateLockFile(*fileSystem_, lockFilePath(), lockBound_, mode);
  // Counted only once the lock is held, so a wait that runs out adds nothing. Relaxed order is
  // enough for plain counters.
  if (mode == LockFile::Mode::exclusive) tally_->exclusiveLocks.fetch_add(1, std::memory_order_relaxed);
  return lock;
}

MeetingAccessFiles::Activity MeetingAccessFiles::activity() const {
  return {tally_->exclusiveLocks.load(std::memory_order_relaxed),
          tally_->catalogWrites.load(std::memory_order_relaxed)};
}

void MeetingAccessFiles::noteCatalogWrite() const { tally_->catalogWrites.fetch_add(1, std::memory_order_relaxed); }

std::optional<PrivateFileContent> MeetingAccessFiles::readPrivateFile(const std::string& path,
                                                                      bool allowReadOnly) const {
  std::unique_ptr<ReadableFile> file;
  try {
    file = fileSystem_->openForReading(FileURL::asStored(path, false));
  } catch (const FileError& error) {
    if (error.errnoValue() == ENOENT) return std::nullopt;
    throw;
  }
  const std::uint32_t mode = validatePrivateFile(file->status());
  // 0400 is the mode sealCatalogFile leaves behind; it is accepted only from callers that ask for
  // it.
  if (mode != 0600 && !(allowReadOnly && mode == 0400)) throwUnsafe();
  return PrivateFileContent{readToEnd(*file), static_cast<mode_t>(mode)};
}

void MeetingAccessFiles::writePrivateFile(std::string_view bytes, const std::string& target) const {
  const FileURL targetURL = FileURL::asStored(target, false);
  const FileURL directory = targetURL.deletingLastPathComponent();
  // A sibling keeps the rename within one directory, and the random part avoids a clash with a
  // leftover. The target "a" gives ".a.<UUID>.tmp".
  const FileURL temporary =
      directory.appending("." + targetURL.lastPathComponent() + "." + Uuid::random().uuidString() + ".tmp", false);
  std::unique_ptr<WritableFile> file = fileSystem_->createFile(temporary, 0600);
  try {
    file->write(std::as_bytes(std::span(bytes.data(), bytes.size())));
    file->close();
    // The contents must be durable before the rename, or a power cut could leave the target name
    // on incomplete data.
    fileSystem_->synchronizeFile(temporary);
    fileSystem_->rename(temporary, targetURL);
  } catch (...) {
    // Closes the handle before its file is removed.
    file.reset();
    try {
      fileSystem_->removeFile(temporary);
    } catch (const FileError&) {
      // The write's own failure is the one to report.
    }
    throw;
  }
  // The rename has already happened here, so a failure is reported although the target holds the
  // new bytes.
  fileSystem_->synchronizeDirectory(directory);
}

void MeetingAccessFiles::removeCatalogFile() const {
  try {
    fileSystem_->removeFile(catalogPath());
  } catch (const FileError& error) {
    if (error.errnoValue() != ENOENT) throw;
  }
  // Also runs when the file was already gone, which completes an earlier removal that failed
  // before this step.
  fileSystem_->synchronizeDirectory(accessDirectoryPath());
}

void MeetingAccessFiles::sealCatalogFile() const {
  const std::unique_ptr<ReadableFile> file = fileSystem_->openForReading(catalogPath());
  // Demands exactly 0600, so sealing a catalog that is already 0400 throws unsafeFile.
  if (validatePrivateFile(file->status()) != 0600) throwUnsafe();
  fileSystem_->setPermissions(*file, 0400);
}

}  // namespace korvello
