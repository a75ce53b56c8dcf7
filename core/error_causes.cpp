/*
 * Looks inside an exception for its cause, rethrowing the nested or held one to hand it to the
 * question.
 */
#include "core/error_causes.h"

#include <system_error>

namespace korvello {

bool askNested(const std::exception& error, ErrorQuestion question) {
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& inner) {
    return question(inner);
  } catch (...) {
  }
  // Also reached when nothing is nested: the rethrow then simply returns.
  return false;
}

bool askHeld(const std::exception_ptr& error, ErrorQuestion question) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return question(e);
  } catch (...) {
    return false;
  }
}

std::optional<int> systemErrnoValue(const std::exception& error) {
  const auto* system = dynamic_cast<const std::system_error*>(&error);
  if (system == nullptr) return std::nullopt;
  const std::error_category& category = system->code().category();
  // Other categories number their errors independently, so their values must not pass for errno.
  if (category != std::generic_category() && category != std::system_category()) return std::nullopt;
  return system->code().value();
}

}  // namespace korvello
