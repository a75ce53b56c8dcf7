// `FileURL`: a local path together with whether it names a directory.
//
// Two URLs of one path differ when one is marked as a directory and the other
// is not, as file URLs do ("file:///a/b/" against "file:///a/b"). The path is
// kept as given, without a trailing slash; nothing is resolved or checked on
// disk. Immutable, shareable value type.
#pragma once

#include <string>
#include <string_view>

namespace korvello {

struct FileURL {
  std::string path;
  bool isDirectory = false;

  static FileURL file(std::string_view path) { return {trimmed(path), false}; }
  static FileURL directory(std::string_view path) { return {trimmed(path), true}; }

  // This URL's path with `relativePath` (one or more components) appended.
  FileURL appending(std::string_view relativePath, bool asDirectory) const;
  // The URL of the parent directory.
  FileURL deletingLastPathComponent() const;
  std::string lastPathComponent() const;

  friend bool operator==(const FileURL&, const FileURL&) = default;

private:
  static std::string trimmed(std::string_view path);
};

// The absolute string of a local file URL: "file://" and the percent-encoded
// path, with a trailing "/" for a directory.
std::string fileURLString(const FileURL& url);

}  // namespace korvello
