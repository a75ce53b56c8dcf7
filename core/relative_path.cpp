/*
 * Walks the path from slash to slash without copying it and refuses it at the first bad component.
 */
#include "core/relative_path.h"

namespace korvello {

bool isSafeRelativePath(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  // `<=` gives a trailing slash its last, empty component: for "a/", `start` becomes 2, the size,
  // and the path is refused.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    std::string_view component = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (component.empty() || component == "." || component == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

}  // namespace korvello
