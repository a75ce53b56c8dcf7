/*
 * Works out per-user directories as path text by falling through sources in order. A base
 * directory comes from its own XDG variable, else from below the home, which comes from HOME or
 * else the account record; the data root is one level under the data home. These rules read only
 * the UserEnvironment they are given, and current() fills one from the process and the user
 * database. A missing answer travels up as nullopt.
 */
#include "core/user_directories.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/file_path.h"
#include "core/file_system.h"

namespace korvello {

namespace {

constexpr std::string_view kProductDirectory = "Korvello";

// The convention ignores relative and empty values.
std::optional<std::string> absoluteVariable(const UserEnvironment& environment, const char* name) {
  const char* value = environment.variable ? environment.variable(name) : nullptr;
  // An empty value starts with its terminating zero, so this one test rejects it along with
  // relative paths.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return standardizedPath(value);
}

std::optional<std::string> baseDirectory(const UserEnvironment& environment, const char* variable,
                                         std::string_view belowHome) {
  if (auto base = absoluteVariable(environment, variable)) return base;
  if (auto home = userHome(environment)) return joinPath(*home, belowHome);
  return std::nullopt;
}

}  // namespace

UserEnvironment UserEnvironment::current() {
  return {[](const char* name) -> const char* { return std::getenv(name); }, accountHomeDirectory()};
}

std::optional<std::string> accountHomeDirectory() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it knows no limit; 16384 bytes is then the starting size.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  int rc;
  // ERANGE means the record did not fit, so the buffer doubles and the lookup runs again.
  while ((rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  // A user without an entry can give rc 0 with found left null, so both are checked.
  if (rc != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::nullopt;
  return standardizedPath(found->pw_dir);
}

std::optional<std::string> userHome(const UserEnvironment& environment) {
  if (auto home = absoluteVariable(environment, "HOME")) return home;
  if (environment.accountHome && environment.accountHome->starts_with('/')) {
    return standardizedPath(*environment.accountHome);
  }
  return std::nullopt;
}


std::optional<std::string> userDataHome(const UserEnvironment& environment) {
  return baseDirectory(environment, "XDG_DATA_HOME", ".local/share");
}

std::optional<std::string> userConfigHome(const UserEnvironment& environment) {
  return baseDirectory(environment, "XDG_CONFIG_HOME", ".config");
}

std::optional<std::string> applicationDataRoot(const UserEnvironment& environment) {
  const std::optional<std::string> dataHome = userDataHome(environment);
  if (!dataHome) return std::nullopt;
  return joinPath(*dataHome, kProductDirectory);
}

}  // namespace korvello
