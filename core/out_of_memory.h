// Whether an error means that the process ran out of memory: an allocation
// refused (`std::bad_alloc`), a mapping or read refused with ENOMEM, or a
// thread the system would not start (EAGAIN: no room for its stack, or a
// task limit reached). Such a failure passes once memory is freed; it says
// nothing about the files or the input that were being worked on, so every
// road that reports failures asks this before blaming them.
//
// Error types of higher layers that carry the cause in their own terms (a
// status code of a C library) implement `OutOfMemoryCause`; core's own
// errors and `std::system_error` are known here, and a
// `std::nested_exception` is looked through.
//
// Plain functions; any thread.
#pragma once

#include <cstddef>
#include <exception>

namespace korvello {

class OutOfMemoryCause {
public:
  virtual bool isOutOfMemory() const noexcept = 0;

protected:
  ~OutOfMemoryCause() = default;
};

bool isOutOfMemory(const std::exception& error);
// False for a null pointer and for an exception of no standard type.
bool isOutOfMemory(const std::exception_ptr& error);

// Whether `bytes` more can be mapped now: a private anonymous mapping of
// that size, made and unmapped at once. For code that hands memory to a
// library which, refused it, never returns or never fails cleanly.
bool mappingFits(std::size_t bytes);

// Whether the stacks of `count` more threads fit now, with some room to spare.
// For a library whose thread pool hangs when the system refuses one of its
// threads.
bool threadStacksFit(int count);

}  // namespace korvello
