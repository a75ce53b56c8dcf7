#include "records/artifacts/artifact_original_snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/durable_write.h"
#include "core/file_error.h"
#include "core/posix_file.h"
#include "core/uuid.h"

namespace korvello {

namespace {

void copyRegularFile(const std::string& source, const std::string& destination) {
  UniqueFd in = openFile(source, O_RDONLY);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) throwFileError("fstat", source, errno);
  if (!S_ISREG(st.st_mode)) throwFileError("copy", source, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  UniqueFd out = openFile(destination, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, st.st_mode & 0777);
  // A partial copy is no backup: it goes unless the copy completes.
  RemoveOnExit removePartial(destination);
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwFileError("read", source, errno);
    }
    if (n == 0) break;
    writeAll(out.get(), std::string_view(buffer, static_cast<std::size_t>(n)), destination);
  }
  out.close(destination);
  removePartial.dismiss();
}

}  // namespace

ArtifactOriginalSnapshot ArtifactOriginalSnapshot::capture(const std::string& destination) {
  struct stat st {};
  if (::stat(destination.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) throwFileError("stat", destination, errno);
    return ArtifactOriginalSnapshot{FileURL::file(destination), std::nullopt, false};
  }
  std::string backup =
      joinPath(parentPath(destination), "." + lastPathComponent(destination) + "." + Uuid::random().uuidString() + ".backup");
  copyRegularFile(destination, backup);
  return ArtifactOriginalSnapshot{FileURL::file(destination), backup, true};
}

void ArtifactOriginalSnapshot::restore() const {
  if (originallyExisted && backupURL) {
    renameItemPOSIX(*backupURL, destinationURL.fileSystemPath());
    return;
  }
  if (pathExists(destinationURL.fileSystemPath())) removeTree(destinationURL.fileSystemPath());
}

// The production seam makes every replacement durable: staged copies and
// backups reach storage before a rename can make them the destination, and
// the directory is synced after each rename so that the new name survives a
// crash.
std::string ProductionArtifactPublishingFileSystem::writeTemporarySibling(std::string_view bytes,
                                                                         const std::string& destination) {
  std::string staged = korvello::writeTemporarySibling(bytes, destination);
  RemoveOnExit removeOnFailure(staged);
  fsyncPath(staged);
  removeOnFailure.dismiss();
  return staged;
}

ArtifactOriginalSnapshot ProductionArtifactPublishingFileSystem::captureSnapshot(const std::string& destination) {
  ArtifactOriginalSnapshot snapshot = ArtifactOriginalSnapshot::capture(destination);
  if (snapshot.backupURL) {
    RemoveOnExit removeOnFailure(*snapshot.backupURL);
    fsyncPath(*snapshot.backupURL);
    removeOnFailure.dismiss();
  }
  return snapshot;
}

void ProductionArtifactPublishingFileSystem::replaceItem(const std::string& source, const std::string& destination) {
  renameItemPOSIX(source, destination);
  fsyncPath(parentPath(destination));
}

void ProductionArtifactPublishingFileSystem::removeItemQuietly(const std::string& path) {
  korvello::removeItemQuietly(path);
}

void ProductionArtifactPublishingFileSystem::restoreSnapshot(const ArtifactOriginalSnapshot& snapshot) {
  snapshot.restore();
  fsyncPath(snapshot.destinationURL.deletingLastPathComponent().fileSystemPath());
}

}  // namespace korvello
