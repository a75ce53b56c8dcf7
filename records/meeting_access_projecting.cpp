/*
 * Turns a caught exception into one log line that names only its kind, and lets no failure on the
 * way reach the caller.
 */
#include "records/meeting_access_projecting.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>

#include "core/error.h"
#include "core/log.h"

namespace korvello {

namespace {

const Logger& meetingAccessProjectionLog() {
  static const Logger logger("com.korvello.Storage", "MeetingAccessProjection");
  return logger;
}

std::string demangled(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle returns a malloc'd buffer, hence std::free; when it fails, the mangled name is
  // used instead.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

// The type's name only: a description may carry paths or titles, which the
// log keeps beyond the process.
std::string typeName(const std::exception_ptr& error) {
  try {
    // The pointer must hold an exception: rethrowing a null one is undefined.
    std::rethrow_exception(error);
  } catch (const Error& e) {
    // Tried first, so an Error gives its domain rather than its C++ type name.
    return e.domain();
  } catch (const std::exception& e) {
    return demangled(typeid(e));
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

void MeetingAccessProjecting::logUpdateFailure(const std::exception_ptr& error) noexcept {
  try {
    meetingAccessProjectionLog().error("Meeting catalog update failed: {}", typeName(error));
  } catch (...) {
  }
}

}  // namespace korvello
