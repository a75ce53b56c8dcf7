/*
 * Derives file URLs from one another as text and writes them out percent-encoded. Appending trims
 * trailing slashes from the path, and whether it is a directory travels as a separate flag. That
 * flag brings the slash back when the URL string is made.
 */
#include "core/file_url.h"

#include "core/posix_file.h"

namespace korvello {

// Stops at one character, so "/" stays the root.
std::string FileURL::trimmed(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

FileURL FileURL::appending(std::string_view relativePath, bool asDirectory) const {
  while (!relativePath.empty() && relativePath.front() == '/') relativePath.remove_prefix(1);
  // Below the empty path lies the relative path itself, never the root.
  std::string joined = path;
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += relativePath;
  return {trimmed(joined), asDirectory};
}

FileURL FileURL::deletingLastPathComponent() const { return directory(parentPath(path)); }

// Qualified because the member's name hides the free function.
std::string FileURL::lastPathComponent() const { return korvello::lastPathComponent(path); }

// Against the base "/a/b", "/a/b/c" gives "c" and "/a/b" itself an empty string; a path outside
// gives nullopt.
std::optional<std::string> FileURL::relativeTo(const FileURL& base) const {
  // Paths built outside the factories may still carry trailing slashes.
  auto withoutTrailingSlash = [](std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    return p;
  };
  const std::string_view self = withoutTrailingSlash(path);
  const std::string_view root = withoutTrailingSlash(base.path);
  // An empty base contains only another empty path; as a prefix it would match everything.
  if (root.empty()) return self.empty() ? std::optional<std::string>("") : std::nullopt;
  if (!self.starts_with(root)) return std::nullopt;
  std::string_view rest = self.substr(root.size());
  // The base must end at a component boundary: "/a/bc" does not lie in "/a/b".
  if (!rest.empty() && root.back() != '/' && rest.front() != '/') return std::nullopt;
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return std::string(rest);
}

std::string fileURLString(const FileURL& url) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string encoded = "file://";
  // Unsigned, so that bytes from 0x80 up stay positive and `c >> 4` stays within the table: 0xC3
  // becomes "%C3".
  for (unsigned char c : url.fileSystemPath()) {
    // '%', '?' and '#' are not kept: unencoded, they would read as an escape, a query or a
    // fragment.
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
  // The root already ends in a slash and gets no second.
  if (url.isDirectory && !url.fileSystemPath().ends_with('/')) encoded += '/';
  return encoded;
}

}  // namespace korvello
