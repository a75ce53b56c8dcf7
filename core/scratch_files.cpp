#include "core/scratch_files.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/file_error.h"
#include "core/file_system.h"

namespace korvello {

RemoveOnExit::~RemoveOnExit() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

PrivateScratchDirectory PrivateScratchDirectory::create(const std::string& prefix, const std::string& fallbackBase) {
  std::string base = fallbackBase;
  if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) base = tmp;
  createDirectories(base, 0700);
  std::string pattern = joinPath(base, prefix + ".XXXXXX");
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // mkdtemp creates the directory with mode 0700, so its contents stay private
  // even inside a shared temporary directory.
  if (!::mkdtemp(buffer.data())) throwFileError("mkdtemp", pattern, errno);
  return PrivateScratchDirectory(std::string(buffer.data()));
}

PrivateScratchDirectory::~PrivateScratchDirectory() {
  if (path_.empty()) return;
  try {
    removeTree(path_);
  } catch (...) {
    // A scratch directory that cannot be removed is left for the system's cleaner.
  }
}

}  // namespace korvello
