// `FileURL`: a local path together with whether it names a directory.
//
// Two URLs of one path differ when one is marked as a directory and the other
// is not, as file URLs do ("file:///a/b/" against "file:///a/b"). The path is
// kept as given, without a trailing slash (`asStored` keeps even that);
// nothing is resolved or checked on disk, so "." and ".." stay as written:
// compare standardized URLs where that matters. Callers derive URLs with the
// operations below and hand the path to a system call through
// `fileSystemPath()`. Immutable, shareable value type.
//
//   const FileURL audio = root.appending("meeting/audio.m4a", false);
//   audio.isInside(root);                          // true
//   audio.relativeTo(root);                        // "meeting/audio.m4a"
//   ::open(audio.fileSystemPath().c_str(), O_RDONLY);
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace korvello {

class FileURL {
public:
  // The empty path, a file.
  FileURL() = default;

  static FileURL file(std::string_view path) { return {trimmed(path), false}; }
  static FileURL directory(std::string_view path) { return {trimmed(path), true}; }
  // The path exactly as it was stored, trailing slashes included, for values
  // read back whose checks must see what was written.
  static FileURL asStored(std::string path, bool isDirectory) { return {std::move(path), isDirectory}; }

  bool isDirectory = false;

  // The path as the operating system takes it, for system calls and for
  // libraries that open files themselves.
  const std::string& fileSystemPath() const { return path; }

  // This URL's path with `relativePath` (one or more components) appended;
  // appended to the empty path it stays relative.
  FileURL appending(std::string_view relativePath, bool asDirectory) const;
  // The URL of the parent directory.
  FileURL deletingLastPathComponent() const;
  std::string lastPathComponent() const;

  // The path of this URL below `base`, component by component ("" when the
  // two are the same path), or nothing when this URL is not inside `base`:
  // "/a/bc" is not inside "/a/b". Only the paths are compared, not whether
  // either is marked as a directory.
  std::optional<std::string> relativeTo(const FileURL& base) const;
  // Whether this URL is `base` or below it, in the sense of `relativeTo`.
  bool isInside(const FileURL& base) const { return relativeTo(base).has_value(); }

  friend bool operator==(const FileURL&, const FileURL&) = default;

private:
  FileURL(std::string path, bool isDirectory) : isDirectory(isDirectory), path(std::move(path)) {}
  static std::string trimmed(std::string_view path);

  std::string path;
};

// The path of a URL that may be absent, for values that keep paths as text.
inline std::optional<std::string> fileSystemPathOf(const std::optional<FileURL>& url) {
  return url ? std::optional<std::string>(url->fileSystemPath()) : std::nullopt;
}
// The file URL of a stored path that may be absent, kept as stored.
inline std::optional<FileURL> optionalFileURL(const std::optional<std::string>& path) {
  return path ? std::optional<FileURL>(FileURL::asStored(*path, false)) : std::nullopt;
}

// The absolute string of a local file URL: "file://" and the percent-encoded
// path, with a trailing "/" for a directory.
std::string fileURLString(const FileURL& url);

}  // namespace korvello
