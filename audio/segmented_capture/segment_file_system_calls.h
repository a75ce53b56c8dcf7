// The system calls by which the segment store changes files (writes, syncs,
// renames, removals), replaceable so that tests can fail or stop a sequence
// at any step and then recover from what is left on disk. Each call returns
// what the system call returns and sets errno on failure.
//
// Plain value; the production calls are stateless and callable from any
// thread. A replacement is called on the store's executor.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>

namespace korvello {

struct SegmentFileSystemCalls {
  std::function<ssize_t(int fd, const void* data, std::size_t size)> write;
  std::function<int(int fd)> fsync;
  // renameat(2): replaces the destination.
  std::function<int(int fromDir, const char* from, int toDir, const char* to)> rename;
  // renameat2(2) with RENAME_NOREPLACE: fails with EEXIST when the name is taken.
  std::function<int(int fromDir, const char* from, int toDir, const char* to)> renameExclusive;
  std::function<int(int dir, const char* name, int flags)> unlink;

  static SegmentFileSystemCalls production();
};

}  // namespace korvello
