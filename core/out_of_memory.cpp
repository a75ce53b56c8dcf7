#include "core/out_of_memory.h"

#include <sys/mman.h>
#include <sys/resource.h>

#include <cerrno>
#include <new>
#include <optional>

#include "core/error_causes.h"
#include "core/file_error.h"

namespace korvello {

bool isOutOfMemory(const std::exception& error) {
  if (dynamic_cast<const std::bad_alloc*>(&error)) return true;
  if (const auto* cause = dynamic_cast<const OutOfMemoryCause*>(&error)) {
    if (cause->isOutOfMemory()) return true;
  } else if (const auto* file = dynamic_cast<const FileError*>(&error)) {
    if (file->errnoValue() == ENOMEM) return true;
  } else if (const std::optional<int> value = systemErrnoValue(error)) {
    if (*value == ENOMEM || *value == EAGAIN) return true;
  }
  return askNested(error, [](const std::exception& inner) { return isOutOfMemory(inner); });
}

bool mappingFits(std::size_t bytes) {
  void* probe = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (probe == MAP_FAILED) return false;
  ::munmap(probe, bytes);
  return true;
}

bool threadStacksFit(int count) {
  if (count <= 0) return true;
  // A thread's stack is as large as the stack limit says (glibc's rule),
  // 2 MiB when it is unlimited. A new thread's first allocation also maps
  // a malloc arena of its own (64 MiB): under an address-space limit the
  // first threads' arenas took the room the later ones' stacks needed.
  rlimit limit{};
  std::size_t stack = std::size_t{8} << 20;
  if (::getrlimit(RLIMIT_STACK, &limit) == 0) {
    stack = limit.rlim_cur == RLIM_INFINITY ? std::size_t{2} << 20 : static_cast<std::size_t>(limit.rlim_cur);
  }
  const std::size_t perThread = stack + (std::size_t{64} << 20);
  // An arena is mapped at twice its size first, to align it.
  const std::size_t spare = std::size_t{64} << 20;
  return mappingFits(static_cast<std::size_t>(count) * perThread + spare);
}

bool isOutOfMemory(const std::exception_ptr& error) {
  return askHeld(error, [](const std::exception& e) { return isOutOfMemory(e); });
}

}  // namespace korvello
