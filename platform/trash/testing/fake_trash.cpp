#include "platform/trash/testing/fake_trash.h"

#include <cstdio>

#include "core/durable_write.h"
#include "core/file_error.h"
#include "core/posix_file.h"

namespace korvello::testing {

std::string FakeTrash::trashItem(const std::string& path) {
  trashedPaths.push_back(path);
  if (failWithErrno) throwFileError("trash", path, *failWithErrno);
  std::string newPath = path;
  if (directory_) {
    newPath = joinPath(*directory_, lastPathComponent(path));
    renameItemPOSIX(path, newPath);
  }
  return result ? *result : newPath;
}

}  // namespace korvello::testing
