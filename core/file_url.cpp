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

std::string fileURLString(const FileURL& url) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string encoded = "file://";
  for (unsigned char c : url.path) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                std::string_view("-._~/!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += hex[c >> 4];
      encoded += hex[c & 0xF];
    }
  }
  if (url.isDirectory && !url.path.ends_with('/')) encoded += '/';
  return encoded;
}

}  // namespace korvello
