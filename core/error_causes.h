// The walk every question about an error's cause takes ("did the process
// run out of memory", "was the disk full"): into the exception an
// `exception_ptr` holds and through the ones a `std::nested_exception`
// carries; and the errno value a system error of the standard categories
// carries.
//
// Plain functions; any thread.
#pragma once

#include <exception>
#include <optional>

namespace korvello {

using ErrorQuestion = bool (*)(const std::exception&);

// `question` of the exception `error` nests; false when it nests none.
bool askNested(const std::exception& error, ErrorQuestion question);
// `question` of the exception `error` holds; false for a null pointer and
// for an exception of no standard type.
bool askHeld(const std::exception_ptr& error, ErrorQuestion question);

// Whether `error` holds an `E` (or an exception derived from it); false for
// a null pointer.
template <class E>
bool holdsException(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const E&) {
    return true;
  } catch (...) {
    return false;
  }
}

// The errno value of a `std::system_error` of the generic or system category.
std::optional<int> systemErrnoValue(const std::exception& error);

}  // namespace korvello
