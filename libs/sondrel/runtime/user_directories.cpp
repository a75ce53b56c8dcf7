#include "libs/sondrel/runtime/user_directories.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace sondrel {
namespace {

std::mutex& supportOverrideMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::optional<std::optional<std::filesystem::path>>& supportOverride() {
  static auto* value = new std::optional<std::optional<std::filesystem::path>>;
  return *value;
}

std::optional<std::optional<std::filesystem::path>>& homeOverride() {
  static auto* value = new std::optional<std::optional<std::filesystem::path>>;
  return *value;
}

}  // namespace

std::optional<std::optional<std::filesystem::path>> exchangeHomeDirectoryOverride(
    std::optional<std::optional<std::filesystem::path>> replacement) {
  std::lock_guard lock(supportOverrideMutex());
  return std::exchange(homeOverride(), std::move(replacement));
}

std::optional<std::filesystem::path> homeDirectory() {
  {
    std::lock_guard lock(supportOverrideMutex());
    if (homeOverride()) return *homeOverride();
  }
  std::vector<char> buffer(4096);
  passwd entry{};
  passwd* found = nullptr;
  int rc = 0;
  while ((rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (rc != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

std::optional<std::optional<std::filesystem::path>> exchangeApplicationSupportOverride(
    std::optional<std::optional<std::filesystem::path>> replacement) {
  std::lock_guard lock(supportOverrideMutex());
  return std::exchange(supportOverride(), std::move(replacement));
}

std::optional<std::filesystem::path> applicationSupportDirectory() {
  {
    std::lock_guard lock(supportOverrideMutex());
    if (supportOverride()) return *supportOverride();
  }
  auto home = homeDirectory();
  if (!home) return std::nullopt;
  return *home / ".local" / "share";
}

std::filesystem::path temporaryDirectory() {
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && tmp[0] != '\0') return tmp;
  return "/tmp";
}

}  // namespace sondrel
