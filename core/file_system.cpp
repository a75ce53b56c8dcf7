/*
 * Wraps the POSIX calls for file status, directories and listing, and cuts and joins paths as
 * text. Creation and removal both start from `lstatPath`, which tells a missing path from a failed
 * lookup, and recurse: creation up to an existing ancestor, removal down through the entries
 * before the directory itself. Both listing functions open a stream and leave reading and closing
 * to one helper.
 */
#include "core/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/file_error.h"

namespace korvello {

std::optional<struct stat> lstatPath(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return st;
  // ENOTDIR means a parent component is no directory, so nothing can exist at the path.
  if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
  throwFileError("lstat", path, errno);
}

bool pathExists(const std::string& path) { return lstatPath(path).has_value(); }

void createDirectories(const std::string& path, mode_t mode) {
  if (path.empty()) return;
  auto st = lstatPath(path);
  if (st) {
    // A symbolic link to a directory also lands here, since `lstat` describes the link.
    if (!S_ISDIR(st->st_mode)) throwFileError("mkdir", path, ENOTDIR);
    return;
  }
  std::string parent = parentPath(path);
  if (!parent.empty() && parent != path) createDirectories(parent, mode);
  // EEXIST means someone else created it since the lookup.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) throwFileError("mkdir", path, errno);
}

void removeTree(const std::string& path) {
  auto st = lstatPath(path);
  if (!st) return;
  if (S_ISDIR(st->st_mode)) {
    // The names are all read before the first removal, so deleting does not disturb the listing.
    for (const auto& name : directoryEntryNames(path)) removeTree(joinPath(path, name));
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT) throwFileError("rmdir", path, errno);
  } else if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    throwFileError("unlink", path, errno);
  }
}

namespace {

std::vector<std::string> readNames(DIR* dir, const std::string& pathForErrors) {
  std::vector<std::string> names;
  // `readdir` returns null both at the end and on failure; only errno tells them apart, so it is
  // cleared before each call.
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
    errno = 0;
  }
  // Saved because `closedir` may change errno.
  int error = errno;
  ::closedir(dir);
  if (error != 0) throwFileError("readdir", pathForErrors, error);
  return names;
}

}  // namespace

std::vector<std::string> directoryEntryNames(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) throwFileError("opendir", path, errno);
  return readNames(dir, path);
}

std::vector<std::string> directoryEntryNames(int dirFd, const std::string& pathForErrors) {
  // `closedir` also closes the descriptor beneath, so the stream gets a duplicate.
  int copy = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) throwFileError("dup", pathForErrors, errno);
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    int saved = errno;
    ::close(copy);
    throwFileError("fdopendir", pathForErrors, saved);
  }
  // The duplicate shares its offset with `dirFd`: start from the beginning.
  ::rewinddir(dir);
  return readNames(dir, pathForErrors);
}

// "/a/b/" gives "/a", "/a" gives "/" and "a" gives ".".
std::string parentPath(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string lastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string(path);
  // The root is its own name; the cut below would leave it empty.
  if (path.size() == 1) return "/";
  return std::string(path.substr(slash + 1));
}

std::string joinPath(std::string_view base, std::string_view name) {
  if (base.empty()) return std::string(name);
  std::string out(base);
  if (out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

}  // namespace korvello
