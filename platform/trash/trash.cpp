#include "platform/trash/trash.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

#include "core/file_error.h"
#include "core/file_path.h"
#include "core/posix_file.h"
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

}  // namespace

ProductionTrash::ProductionTrash(std::string trashDirectory) : trashDirectory_(std::move(trashDirectory)) {}

// The data home of the application's own rule, so that the trash is the one
// beside the library's data home.
std::string ProductionTrash::defaultTrashDirectory() {
  return joinPath(userDataHome(UserEnvironment::current()).value_or("/.local/share"), "Trash");
}

std::string ProductionTrash::trashItem(const std::string& itemPath) {
  std::string path = standardizedPath(itemPath);
  if (path.empty() || path.front() != '/') throwFileError("trash", itemPath, EINVAL);
  if (!lstatPath(path)) throwFileError("trash", path, ENOENT);
  std::string files = joinPath(trashDirectory_, "files");
  std::string info = joinPath(trashDirectory_, "info");
  createDirectories(files, 0700);
  createDirectories(info, 0700);

  std::string name = lastPathComponent(path);
  std::string contents = "[Trash Info]\nPath=" + escapedPath(path) + "\nDeletionDate=" + localDeletionDate() + "\n";
  for (int attempt = 1;; ++attempt) {
    std::string trashedName = candidateName(name, attempt);
    std::string infoPath = joinPath(info, trashedName + ".trashinfo");
    std::string trashedPath = joinPath(files, trashedName);
    // The info file is created exclusively first: it reserves the name among
    // concurrent trashers, as the Trash standard requires.
    UniqueFd fd;
    try {
      fd = openFile(infoPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    } catch (const FileError& e) {
      if (e.errnoValue() == EEXIST) continue;
      throw;
    }
    RemoveOnExit removeInfo(infoPath);
    writeAll(fd.get(), contents, infoPath);
    fsyncFd(fd.get(), infoPath);
    fd.close(infoPath);
    // A leftover entry in "files" without its info file still blocks the name.
    if (pathExists(trashedPath)) continue;
    if (::rename(path.c_str(), trashedPath.c_str()) != 0) throwFileError("rename", path, errno);
    removeInfo.dismiss();
    return trashedPath;
  }
}

}  // namespace korvello
