#include "core/relative_path.h"

namespace korvello {

bool isValidModelResourceRelativePath(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  // A NUL would silently cut the path short in every system call.
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    std::string_view component = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (component.empty() || component == "." || component == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace korvello
