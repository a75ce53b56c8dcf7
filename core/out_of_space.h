// Whether an error means that the file system had no room left for a write:
// ENOSPC, or EDQUOT (the user's quota is used up), which the user meets the
// same way and frees the same way. Every road that writes (recording,
// import, model installation, transcripts, progress checkpoints) asks this
// one question, so that a full disk is told apart from other failures
// wherever it surfaces.
//
// Error types of higher layers that carry the cause in their own terms (a
// media library's status, a flag kept from an earlier error) implement
// `OutOfSpaceCause`; core's own errors and `std::system_error` are known
// here, and a `std::nested_exception` is looked through.
//
// Plain functions; any thread.
#pragma once

#include <exception>

namespace korvello {

bool isOutOfSpaceErrno(int errnoValue);

class OutOfSpaceCause {
public:
  virtual bool isOutOfSpace() const noexcept = 0;

protected:
  ~OutOfSpaceCause() = default;
};

bool isOutOfSpace(const std::exception& error);
// False for a null pointer and for an exception of no standard type.
bool isOutOfSpace(const std::exception_ptr& error);

}  // namespace korvello
