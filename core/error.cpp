/*
 * Turns an exception held by pointer into log text by rethrowing and catching it.
 */
#include "core/error.h"

namespace korvello {

std::string describe(const std::exception_ptr& error) {
  if (!error) return "unknown error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace korvello
