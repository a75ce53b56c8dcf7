/*
 * Replaces the plain global operator new and delete with malloc and free, adding one to a
 * per-thread count for each request, so that work on other threads does not disturb a reading.
 */
#include "audio/capture/testing/allocation_counter.h"

#include <cstdlib>
#include <new>

namespace {

thread_local std::size_t tAllocations = 0;

void* allocate(std::size_t size) {
  ++tAllocations;
  // malloc may return null for size 0, which would look like exhausted memory, so one byte is
  // requested instead.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  ++tAllocations;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  ++tAllocations;
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace korvello::testing {

std::size_t allocationsOnThisThread() { return tAllocations; }

}  // namespace korvello::testing
