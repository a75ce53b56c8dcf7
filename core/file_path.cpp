/*
 * Normalises paths as text and resolves links through `realpath`. Both forms split the path into
 * components, work on that list and join it again, which loses doubled and trailing slashes. The
 * components are views, so the text they come from must outlive them.
 */
#include "core/file_path.h"

#include <climits>
#include <cstdlib>
#include <vector>

#include "core/posix_file.h"

namespace korvello {

namespace {

// With no components the result is "/" or ".", never empty.
std::string joinComponents(bool absolute, const std::vector<std::string_view>& parts) {
  std::string out;
  if (absolute) out.push_back('/');
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(parts[i]);
  }
  if (out.empty()) out.push_back('.');
  return out;
}

}  // namespace

std::string standardizedPath(std::string_view path) {
  if (path.empty()) return std::string();
  bool absolute = path.front() == '/';
  std::vector<std::string_view> kept;
  for (std::string_view part : pathComponents(path)) {
    if (part == ".") continue;
    if (part == "..") {
      // A kept ".." cannot be cancelled: "a/../.." drops "a", then keeps the second "..". At an
      // absolute root it is dropped.
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!absolute) {
        kept.push_back(part);
      }
      continue;
    }
    kept.push_back(part);
  }
  return joinComponents(absolute, kept);
}

std::string resolvingSymlinksInPath(std::string_view path) {
  // Any ".." goes first, as text: "/a/link/.." becomes "/a" even when the link points elsewhere.
  std::string standardized = standardizedPath(path);
  if (standardized.empty() || standardized.front() != '/') return standardized;
  // Find the longest existing prefix; realpath resolves it, the rest is kept.
  std::vector<std::string_view> parts = pathComponents(standardized);
  // For "/a/b/c" this tries three components, then two, one and none, which is the root. The count
  // is tested before it is lowered, so 0 still gets its round.
  for (std::size_t count = parts.size() + 1; count-- > 0;) {
    std::vector<std::string_view> head(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(count));
    std::string prefix = joinComponents(true, head);
    char resolved[PATH_MAX];
    if (::realpath(prefix.c_str(), resolved) == nullptr) continue;
    std::string out = resolved;
    for (std::size_t i = count; i < parts.size(); ++i) out = joinPath(out, parts[i]);
    return standardizedPath(out);
  }
  return standardized;
}

std::vector<std::string_view> pathComponents(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

}  // namespace korvello
