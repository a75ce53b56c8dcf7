/*
 * Fills the replaceable call table with capture-free lambdas, each forwarding to one system call;
 * write and fsync go through `retryingOnInterrupt`, the renames and the removal are made once.
 */
#include "audio/segmented_capture/segment_file_system_calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "core/eintr.h"

namespace korvello {

SegmentFileSystemCalls SegmentFileSystemCalls::production() {
  SegmentFileSystemCalls calls;
  calls.write = [](int fd, const void* data, std::size_t size) {
    // A write may take fewer bytes than asked; the count goes back unchanged, so the caller
    // continues a short write.
    return retryingOnInterrupt([&] { return ::write(fd, data, size); });
  };
  calls.fsync = [](int fd) { return retryingOnInterrupt([&] { return ::fsync(fd); }); };
  calls.rename = [](int fromDir, const char* from, int toDir, const char* to) {
    return ::renameat(fromDir, from, toDir, to);
  };
  calls.renameExclusive = [](int fromDir, const char* from, int toDir, const char* to) {
    return ::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE);
  };
  calls.unlink = [](int dir, const char* name, int flags) { return ::unlinkat(dir, name, flags); };
  return calls;
}

}  // namespace korvello
