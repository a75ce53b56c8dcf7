/*
 * Shows a directory in the desktop's file manager, either by a call on the session bus or by
 * running an executable. The lookup prefers the bus service and otherwise searches PATH for
 * xdg-open; the string it returns is what the caller hands back to `openDirectory`, which picks
 * the route by comparing it with the service's name. A failed bus call falls back to xdg-open at
 * that moment, while a failed program is reported as an error. The bus calls and the wait for the
 * program block, so `openDirectory` runs them on the blocking pool.
 */
#include "platform/desktop/desktop_workspace.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/concurrency/run_blocking.h"
#include "core/file_error.h"

extern char** environ;

namespace korvello {

namespace {

constexpr const char* kObjectPath = "/org/freedesktop/FileManager1";
constexpr std::uint64_t kBusTimeoutMicroseconds = 5'000'000;

struct BusDeleter {
  // Sends what is still queued before the connection closes.
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;

// Null when there is no session bus, which lets the lookup go on to xdg-open while `showFolder`
// turns it into an error.
Bus openSessionBus() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return nullptr;
  Bus owner(bus);
  // Bounds each call to 5 s, so a service that never replies cannot hold the calling thread for
  // good.
  sd_bus_set_method_call_timeout(bus, kBusTimeoutMicroseconds);
  return owner;
}

// True when the name has an owner now or when the bus could start a service for it on demand. A
// call that fails counts as "no", not as an error.
bool nameIsAvailable(sd_bus* bus, const char* name) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // An int, because sd-bus stores a boolean ("b") into an int and not into a bool.
  int owned = 0;
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", &error, &reply, "s", name) >= 0) {
    sd_bus_message_read(reply, "b", &owned);
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  if (owned) return true;

  bool activatable = false;
  reply = nullptr;
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "ListActivatableNames", &error, &reply, "") >= 0 &&
      sd_bus_message_enter_container(reply, 'a', "s") >= 0) {
    const char* entry = nullptr;
    // The read gives 0 at the end of the array and a negative value on failure; both end the loop.
    // `entry` points into the reply, so it is compared before the reply is released.
    while (sd_bus_message_read(reply, "s", &entry) > 0) {
      if (std::strcmp(entry, name) == 0) activatable = true;
    }
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return activatable;
}

// Asks the file manager to open the folder itself (its contents), as the
// fallback xdg-open does.
void showFolder(const std::string& directory) {
  Bus bus = openSessionBus();
  if (!bus) throw DesktopWorkspaceError(DesktopWorkspaceError::Case::busCallFailed, "no session bus");
  std::string uri = ProductionDesktopWorkspace::fileURI(directory);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // The signature "ass" is an array of strings and a string: 1 is the array's length, the URI its
  // one element and "" the last argument, the startup id.
  int r = sd_bus_call_method(bus.get(), ProductionDesktopWorkspace::kFileManagerService, kObjectPath,
                             ProductionDesktopWorkspace::kFileManagerService, "ShowFolders", &error, nullptr, "ass",
                             1, uri.c_str(), "");
  // Copied out before the error is freed, since the message belongs to it.
  std::string detail = error.message ? error.message : errnoText(-r);
  sd_bus_error_free(&error);
  if (r < 0) throw DesktopWorkspaceError(DesktopWorkspaceError::Case::busCallFailed, detail);
}

// Takes the first match in PATH order. With "/opt/bin::bin:/usr/bin" the empty entry and "bin" are
// skipped, and /opt/bin/xdg-open is tried before /usr/bin/xdg-open.
std::optional<std::string> findXdgOpen() {
  const char* path = std::getenv("PATH");
  std::string_view remaining = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!remaining.empty()) {
    std::size_t colon = remaining.find(':');
    std::string_view entry = remaining.substr(0, colon);
    remaining = colon == std::string_view::npos ? std::string_view() : remaining.substr(colon + 1);
    // A relative entry would depend on the working directory.
    if (entry.empty() || entry.front() != '/') continue;
    std::string candidate = std::string(entry) + "/xdg-open";
    struct stat st {};
    // stat follows links, so a linked xdg-open counts, and the regular-file test keeps out a
    // directory, which could also pass the X_OK check.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

// Runs the program with the directory as its one argument and waits for it.
void launch(const std::string& program, const std::string& directory) {
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(directory.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawn returns the error number instead of setting errno, hence errnoText(r).
  int r = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (r != 0) throw DesktopWorkspaceError(DesktopWorkspaceError::Case::launchFailed, errnoText(r));
  int status = 0;
  // A signal can interrupt the wait; giving up then would leave the child unreaped.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw DesktopWorkspaceError(DesktopWorkspaceError::Case::launchFailed, errnoText(errno));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw DesktopWorkspaceError(DesktopWorkspaceError::Case::launchFailed,
                                fmt::format("{} ended with status {}", program, status));
  }
}

}  // namespace

DesktopWorkspaceError::DesktopWorkspaceError(Case c, std::string detail)
    : Error("DesktopWorkspaceError", static_cast<int>(c), std::move(detail)), case_(c) {}

std::string ProductionDesktopWorkspace::fileURI(const std::string& path) {
  std::string out = "file://";
  // Unsigned, so that bytes from 0x80 up format as two hex digits. Each byte of a UTF-8 character
  // is escaped by itself: "З" becomes %D0%97, while "/" stays as the separator.
  for (unsigned char c : path) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~' || c == '/';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::optional<std::string> ProductionDesktopWorkspace::fileManagerApplication() {
  if (Bus bus = openSessionBus(); bus && nameIsAvailable(bus.get(), kFileManagerService)) return kFileManagerService;
  return findXdgOpen();
}

Task<void> ProductionDesktopWorkspace::openDirectory(std::string directory, std::string application) {
  // Capturing by reference works because the parameters live in this coroutine's frame, which
  // stays until the awaited work is done.
  co_await runBlocking([&] {
    if (application != kFileManagerService) {
      launch(application, directory);
      return;
    }
    try {
      showFolder(directory);
    } catch (const DesktopWorkspaceError&) {
      std::optional<std::string> xdgOpen = findXdgOpen();
      // With no xdg-open to fall back on, the caller gets the original bus error.
      if (!xdgOpen) throw;
      launch(*xdgOpen, directory);
    }
  });
}

DesktopWorkspace& DesktopWorkspace::none() {
  class NoDesktopWorkspace final : public DesktopWorkspace {
  public:
    bool isOffered() const override { return false; }
    std::optional<std::string> fileManagerApplication() override { return std::nullopt; }
    Task<void> openDirectory(std::string, std::string) override { co_return; }
  };
  static NoDesktopWorkspace workspace;
  return workspace;
}

}  // namespace korvello
