/*
 * Turns the exception that stopped start-up into one line of text. The exception pointer is
 * rethrown to learn its type: a Korvello error gives its domain and code, and details then tries
 * the concrete types it knows and adds their typed fields. Another standard exception gives its
 * readable type name, and anything else a fixed sentence. File and service-directory paths pass
 * through loggablePath on the way.
 */
#include "app/root/startup_failure_description.h"

#include <cxxabi.h>

#include <fmt/format.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "core/error.h"
#include "core/file_error.h"
#include "core/log_redaction.h"
#include "domain/paths/app_paths.h"
#include "model_resources/model_installation_lock.h"
#include "platform/store/store_error.h"

namespace korvello {
namespace {

// __cxa_demangle returns a buffer from malloc, so the pointer's deleter is std::free and not
// delete. If demangling fails, the raw name from type_info is used.
std::string typeName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

std::string describe(const ModelInstallationLockError& error) {
  switch (error.kind()) {
    case ModelInstallationLockError::Kind::fileSystem:
      return fmt::format("({} \"{}\"): {}", error.operation(), error.path(), errnoText(error.errnoValue()));
    case ModelInstallationLockError::Kind::busy:
      return fmt::format("(\"{}\" is locked by another process)", error.path());
    case ModelInstallationLockError::Kind::invalidLockFile:
      return fmt::format("(\"{}\" is not a regular file)", error.path());
  }
  // Reached when the kind matches no case above; the empty text makes the caller write the domain
  // and code alone.
  return {};
}

// Below the library's records directory, names are those of meetings and
// folders: the way there stays, the rest is described by its kind. The
// first "records" component counts, so a deeper one never lets a name pass.
std::string loggablePath(const std::string& path) {
  constexpr std::string_view records = "/records/";
  // For "/a/records/F/x" the match is at 2 and the component is 9 long, so "/a/records/" is kept
  // and "F/x" is described by kind. A file such as "/a/records.store" does not match and stays
  // whole.
  std::size_t at = path.find(records);
  if (at == std::string::npos) return path;
  return path.substr(0, at + records.size()) + describePathWithoutNames(path.substr(at + records.size()));
}

// The typed fields after "<domain> <code> ", or empty for a type without any.
std::string details(const Error& error) {
  if (const auto* file = dynamic_cast<const FileError*>(&error)) {
    return fmt::format("({} \"{}\"): {}", file->operation(), loggablePath(file->path()),
                       errnoText(file->errnoValue()));
  }
  if (const auto* lock = dynamic_cast<const ModelInstallationLockError*>(&error)) return describe(*lock);
  if (const auto* store = dynamic_cast<const store::StoreError*>(&error)) {
    return fmt::format("(\"{}\"): {}", store->path(), store->detail());
  }
  if (const auto* placement = dynamic_cast<const AppPaths::OwnedServiceDirectoryError*>(&error)) {
    return fmt::format("(\"{}\" is not a directory of its own inside the library)",
                       loggablePath(placement->path()));
  }
  return {};
}

}  // namespace

std::string describeStartupFailure(const std::exception_ptr& failure) {
  try {
    // The pointer must hold an exception; rethrowing a null one is undefined.
    std::rethrow_exception(failure);
  } catch (const Error& error) {
    std::string text = fmt::format("{} {}", error.domain(), error.code());
    std::string more = details(error);
    if (!more.empty()) text += " " + more;
    return text;
  } catch (const std::exception& error) {
    // typeid on the reference gives the dynamic type, so a std::runtime_error is named as such and
    // not as std::exception.
    return typeName(typeid(error));
  } catch (...) {
    return "an exception of unknown type";
  }
}

}  // namespace korvello
