/*
 * Copies a destination's file aside before it is replaced, and puts it back if the publication
 * fails. Capture has to run before the new file is renamed into place, or it would save the new
 * contents. Restoring renames the backup away, so a snapshot of an existing file can be restored
 * once. The backup sits in the destination's own directory, which lets a plain rename bring it
 * back.
 */
#include "records/artifacts/artifact_original_snapshot.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <memory>

#include "core/durable_write.h"
#include "core/file_error.h"
#include "core/uuid.h"

namespace korvello {

namespace {

void copyRegularFile(DurableFileSystem& fileSystem, const FileURL& source, const FileURL& destination) {
  std::unique_ptr<ReadableFile> in = fileSystem.openForReading(source);
  // Asked of the open file, so the type and permissions belong to the very file whose bytes are
  // copied.
  const FileStatus status = in->status();
  if (status.type != FileStatus::Type::regular) {
    throwFileError("copy", source.fileSystemPath(), status.type == FileStatus::Type::directory ? EISDIR : EINVAL);
  }
  std::unique_ptr<WritableFile> out = fileSystem.createFile(destination, status.permissions & 0777);
  // A partial copy is no backup: it goes unless the copy completes.
  try {
    std::array<std::byte, 64 * 1024> buffer{};
    while (std::size_t count = in->read(buffer)) out->write(std::span(buffer.data(), count));
    out->close();
    out.reset();
    fileSystem.synchronizeFile(destination);
  } catch (...) {
    out.reset();
    removeItemQuietly(fileSystem, destination);
    throw;
  }
}

}  // namespace

ArtifactOriginalSnapshot ArtifactOriginalSnapshot::capture(DurableFileSystem& fileSystem,
                                                           const std::string& destination) {
  const FileURL destinationURL = FileURL::file(destination);
  std::optional<FileStatus> status;
  try {
    status = fileSystem.status(destinationURL);
  } catch (const FileError& error) {
    // ENOTDIR means that a parent in the path is not a directory, so no file can exist there and
    // the destination counts as missing. Other errors leave the state unknown and are passed on.
    if (error.errnoValue() != ENOTDIR) throw;
  }
  if (!status || status->type == FileStatus::Type::symbolicLink) {
    return ArtifactOriginalSnapshot{destinationURL, std::nullopt, false};
  }
  const FileURL backup = destinationURL.deletingLastPathComponent().appending(
      "." + destinationURL.lastPathComponent() + "." + Uuid::random().uuidString() + ".backup", false);
  copyRegularFile(fileSystem, destinationURL, backup);
  return ArtifactOriginalSnapshot{destinationURL, backup.fileSystemPath(), true};
}

void ArtifactOriginalSnapshot::restore(DurableFileSystem& fileSystem) const {
  // With no former file, the status check makes a restore harmless when nothing was published.
  if (originallyExisted && backupURL) {
    fileSystem.rename(FileURL::file(*backupURL), destinationURL);
  } else if (fileSystem.status(destinationURL)) {
    fileSystem.removeItem(destinationURL);
  }
  fileSystem.synchronizeDirectory(destinationURL.deletingLastPathComponent());
}

}  // namespace korvello
