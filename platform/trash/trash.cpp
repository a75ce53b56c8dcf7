#include "platform/trash/trash.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

#include "core/file_error.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/file_url.h"
#include "core/user_directories.h"

namespace korvello {

namespace {

// Percent-encoding of a path as in a URL path: unreserved characters and "/"
// stay, every other byte becomes %XX.
std::string escapedPath(std::string_view path) {
  std::string out;
  for (unsigned char c : path) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                c == '-' || c == '_' || c == '.' || c == '~' || c == '!' || c == '*' || c == '\'' || c == '(' ||
                c == ')';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string localDeletionDate() {
  std::time_t now = std::time(nullptr);
  std::tm local {};
  ::localtime_r(&now, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &local);
  return buffer;
}

// "name", "name.2", "name.3"... keeping a file's extension at the end
// ("notes.2.md"); a name that starts with its only dot has no extension.
std::string candidateName(const std::string& name, int attempt) {
  if (attempt == 1) return name;
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return fmt::format("{}.{}", name, attempt);
  return fmt::format("{}.{}{}", name.substr(0, dot), attempt, name.substr(dot));
}

// The directory and its missing parents, each made durable in its parent:
// an item moved into a directory a crash forgets would be lost with it.
void createDirectoriesDurably(DurableFileSystem& fileSystem, const FileURL& directory, std::uint32_t mode) {
  if (const std::optional<FileStatus> status = fileSystem.status(directory)) {
    if (status->type != FileStatus::Type::directory) throwFileError("mkdir", directory.fileSystemPath(), ENOTDIR);
    return;
  }
  const FileURL parent = directory.deletingLastPathComponent();
  if (parent.fileSystemPath() != directory.fileSystemPath()) createDirectoriesDurably(fileSystem, parent, mode);
  try {
    fileSystem.createDirectory(directory, mode);
  } catch (const FileError& error) {
    if (error.errnoValue() != EEXIST) throw;
    return;
  }
  fileSystem.synchronizeDirectory(parent);
}

}  // namespace

ProductionTrash::ProductionTrash(std::string trashDirectory, std::shared_ptr<DurableFileSystem> fileSystem)
    : trashDirectory_(std::move(trashDirectory)), fileSystem_(std::move(fileSystem)) {}

// The data home of the application's own rule, so that the trash is the one
// beside the library's data home.
std::string ProductionTrash::defaultTrashDirectory() {
  return joinPath(userDataHome(UserEnvironment::current()).value_or("/.local/share"), "Trash");
}

std::string ProductionTrash::trashItem(const std::string& itemPath) {
  DurableFileSystem& fileSystem = *fileSystem_;
  std::string path = standardizedPath(itemPath);
  if (path.empty() || path.front() != '/') throwFileError("trash", itemPath, EINVAL);
  const FileURL item = FileURL::file(path);
  if (!fileSystem.status(item)) throwFileError("trash", path, ENOENT);
  const FileURL files = FileURL::directory(trashDirectory_).appending("files", true);
  const FileURL info = FileURL::directory(trashDirectory_).appending("info", true);
  createDirectoriesDurably(fileSystem, files, 0700);
  createDirectoriesDurably(fileSystem, info, 0700);

  std::string name = lastPathComponent(path);
  std::string contents = "[Trash Info]\nPath=" + escapedPath(path) + "\nDeletionDate=" + localDeletionDate() + "\n";
  for (int attempt = 1;; ++attempt) {
    std::string trashedName = candidateName(name, attempt);
    const FileURL infoFile = info.appending(trashedName + ".trashinfo", false);
    const FileURL trashed = files.appending(trashedName, false);
    // The info file is created exclusively first: it reserves the name among
    // concurrent trashers, as the Trash standard requires.
    std::unique_ptr<WritableFile> file;
    try {
      file = fileSystem.createFile(infoFile, 0600);
    } catch (const FileError& e) {
      if (e.errnoValue() == EEXIST) continue;
      throw;
    }
    bool moved = false;
    try {
      file->write(std::as_bytes(std::span(contents.data(), contents.size())));
      file->close();
      file.reset();
      fileSystem.synchronizeFile(infoFile);
      // The reservation is durable before the item takes the name.
      fileSystem.synchronizeDirectory(info);
      // A leftover entry in "files" without its info file still blocks the name.
      if (fileSystem.status(trashed)) {
        fileSystem.removeFile(infoFile);
        continue;
      }
      fileSystem.rename(item, trashed);
      moved = true;
    } catch (...) {
      file.reset();
      if (!moved) {
        try {
          fileSystem.removeFile(infoFile);
        } catch (...) {
        }
      }
      throw;
    }
    // Both directories the move changed: a crash must not bring the item back
    // where its deletion already saw it go.
    fileSystem.synchronizeDirectory(files);
    fileSystem.synchronizeDirectory(item.deletingLastPathComponent());
    return trashed.fileSystemPath();
  }
}

}  // namespace korvello
