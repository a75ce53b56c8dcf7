#include "core/file_url.h"

#include "core/posix_file.h"

namespace korvello {

std::string FileURL::trimmed(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

FileURL FileURL::appending(std::string_view relativePath, bool asDirectory) const {
  while (!relativePath.empty() && relativePath.front() == '/') relativePath.remove_prefix(1);
  std::string joined = path;
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined += relativePath;
  return {trimmed(joined), asDirectory};
}

FileURL FileURL::deletingLastPathComponent() const { return directory(parentPath(path)); }

std::string FileURL::lastPathComponent() const { return korvello::lastPathComponent(path); }

}  // namespace korvello
