#include "records/directory/internal/durable_directory_operations.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/file_error.h"
#include "core/file_path.h"
#include "core/log.h"
#include "core/text/text.h"
#include "records/directory/internal/record_directory_coordinator_internal.h"
#include "records/directory/internal/record_directory_file_steps.h"

namespace korvello {

using namespace record_directory_internal;

namespace {

// The caller's path exactly as given: a trailing slash, for one, makes lstat
// follow a link to a directory, and the errors name what the caller named.
FileURL given(const std::string& path, bool isDirectory = false) { return FileURL::asStored(path, isDirectory); }

bool isASCII(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

DurableDirectoryOperations::DurableDirectoryOperations(DurableFileSystem& fileSystem,
                                                       std::chrono::system_clock::time_point processStart)
    : fileSystem_(fileSystem), processStart_(processStart) {}

void DurableDirectoryOperations::renameExclusive(const std::string& source, const std::string& destination) const {
  // Exclusive: a rename that could replace would destroy whatever another
  // operation, or the user, put at the destination.
  int error = fileSystem_.renameExclusive(given(source), given(destination));
  if (error == 0) return;
  if (error == EEXIST) fail(Case::destinationOccupied, destination);
  throwPOSIXError("rename", source, error);
}

void DurableDirectoryOperations::synchronizeDirectory(const std::string& path, Synchronized what) const {
  const bool directory = what == Synchronized::directory;
  std::string step;
  if (int error = fileSystem_.synchronize(given(path, directory), directory, step); error != 0) {
    throwPOSIXError(step.c_str(), path, error);
  }
}

DurableDirectoryOperations::Identity DurableDirectoryOperations::requireDirectory(const std::string& path) const {
  auto status = fileSystem_.lstat(given(path, true));
  if (!status) {
    // Only absence contradicts the journal; an unreadable level (EACCES, EIO)
    // is the system's failure and is reported as such.
    if (status.error() == ENOENT || status.error() == ENOTDIR) fail(Case::inconsistentJournal, path);
    throwPOSIXError("lstat", path, status.error());
  }
  if (!status->isDirectory()) fail(Case::inconsistentJournal, path);
  return Identity{status->deviceID, status->fileID};
}

std::optional<DurableDirectoryOperations::Identity> DurableDirectoryOperations::regularFileIdentity(
    const std::string& path) const {
  auto status = fileSystem_.lstat(given(path));
  if (!status) {
    if (status.error() == ENOENT || status.error() == ENOTDIR) return std::nullopt;
    throwPOSIXError("lstat", path, status.error());
  }
  if (!status->isRegularFile()) fail(Case::invalidPlacement, path);
  return Identity{status->deviceID, status->fileID};
}

bool DurableDirectoryOperations::nameIsListedExactly(const std::string& path) const {
  // On a case-insensitive volume lstat finds "Notes.md" under "notes.md";
  // only the listing tells the two spellings apart.
  const FileURL entry = given(path);
  const FileURL parent = entry.deletingLastPathComponent();
  auto names = fileSystem_.contentsOfDirectory(parent);
  if (!names) throwPOSIXError("list", parent.fileSystemPath(), names.error());
  const std::string name = entry.lastPathComponent();
  if (!text::isValidUtf8(name)) return std::find(names->begin(), names->end(), name) != names->end();
  // Normalized once: a folder may list thousands of records.
  const std::string wanted = text::normalizedNFC(name);
  for (const std::string& entry : *names) {
    if (entry == name || entry == wanted) return true;
    if (isASCII(entry) || !text::isValidUtf8(entry)) continue;  // already in NFC, or equal only byte for byte
    if (text::normalizedNFC(entry) == wanted) return true;
  }
  return false;
}

bool DurableDirectoryOperations::regularFileExistsWithExactName(const std::string& path) const {
  if (!nameIsListedExactly(path)) return false;
  return regularFileIdentity(path).has_value();
}

bool DurableDirectoryOperations::itemExists(const std::string& path) const {
  return fileSystem_.lstat(given(path)).has_value();
}

std::size_t DurableDirectoryOperations::removeInterruptedWriteLeftovers(const std::string& directory,
                                                                      std::string_view owner,
                                                                      bool* complete) const noexcept {
  std::size_t removed = 0;
  bool missed = false;
  try {
    const FileURL folder = given(directory, true);
    auto names = fileSystem_.contentsOfDirectory(folder);
    if (!names) {
      if (names.error() != ENOENT && names.error() != ENOTDIR) {
        log().error("The leftovers of interrupted writes of {} could not be listed: {}", owner,
                    errnoText(names.error()));
        missed = true;
      }
      if (complete) *complete = !missed;
      return 0;
    }
    for (const std::string& name : *names) {
      if (!isDurableWriteTemporaryName(name)) continue;
      const FileURL path = folder.appending(name, false);
      auto status = fileSystem_.lstat(path);
      if (!status) {
        if (status.error() != ENOENT) {
          log().error("A leftover of an interrupted write of {} could not be examined: {}", owner,
                      errnoText(status.error()));
          missed = true;
        }
        continue;
      }
      // Only what this user's earlier runs left: a newer file may be a write
      // of this process in flight, and anything but a regular file of ours
      // was put there by someone else.
      if (!status->isRegularFile() || status->ownerID != ::geteuid() || status->modificationTime >= processStart_) {
        continue;
      }
      // No directory fsync: a removal lost to a crash leaves a leftover that
      // the next settlement removes again.
      if (int error = fileSystem_.unlink(path); error != 0) {
        if (error != ENOENT) {
          log().error("A leftover of an interrupted write of {} could not be removed: {}", owner, errnoText(error));
          missed = true;
        }
        continue;
      }
      ++removed;
    }
  } catch (...) {
    // A failed allocation or a file system that throws: leftovers are never
    // worth failing a settlement for. The error's text may name a path, so
    // it stays out of the line.
    log().error("The leftovers of interrupted writes of {} were not removed", owner);
    missed = true;
  }
  if (complete) *complete = !missed;
  return removed;
}

bool DurableDirectoryOperations::identityMatches(const std::string& path, std::optional<std::uint64_t> deviceID,
                                                 std::optional<std::uint64_t> fileID, bool enotdirMeansAbsent) const {
  if (!deviceID || !fileID) return false;
  auto status = fileSystem_.lstat(given(path, true));
  if (!status) {
    if (status.error() == ENOENT || (enotdirMeansAbsent && status.error() == ENOTDIR)) return false;
    throwPOSIXError("lstat", path, status.error());
  }
  return status->isDirectory() && status->deviceID == *deviceID && status->fileID == *fileID;
}

bool DurableDirectoryOperations::parentIdentityMatches(const std::string& path,
                                                       const record_directory::FolderJournal& journal) const {
  return identityMatches(path, journal.parentDeviceID, journal.parentFileID, false);
}

bool DurableDirectoryOperations::participantIdentityMatches(
    const std::string& path, const record_directory::FolderJournal::Participant& participant) const {
  return identityMatches(path, participant.deviceID, participant.fileID, false);
}

bool DurableDirectoryOperations::destinationIdentityMatches(const std::string& path,
                                                            const record_directory::Journal& journal) const {
  return identityMatches(path, journal.destinationDeviceID, journal.destinationFileID, true);
}

}  // namespace korvello
