#include "core/testing/private_bus_daemon.h"

#include <signal.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace korvello::testing {
namespace {

// `text` as a value of a D-Bus address: every byte but letters, digits and
// "-_/." written as %XX, which also leaves nothing a shell would read.
std::string addressValue(const std::string& text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string value;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '/' || c == '.') {
      value += static_cast<char>(c);
    } else {
      value += '%';
      value += hex[c >> 4];
      value += hex[c & 15];
    }
  }
  return value;
}

}  // namespace

PrivateBusDaemon::PrivateBusDaemon() : directory_(PrivateScratchDirectory::create("korvello-bus")) {
  // The socket in the test's scratch folder, not in /tmp, where the session
  // configuration puts it and where a daemon that is killed leaves it. The
  // daemon prints its address, then its pid; a daemon that declines prints
  // its reason instead (on standard error, folded in here).
  const std::string command = "dbus-daemon --session --address=unix:dir=" + addressValue(directory_.path()) +
                              " --fork --print-address=1 --print-pid=1 2>&1";
  FILE* output = ::popen(command.c_str(), "r");
  if (!output) return;
  std::string text;
  char line[512];
  while (std::fgets(line, sizeof line, output)) text += line;
  const int status = ::pclose(output);
  const bool ran = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) != 127;
  if (text.rfind("unix:", 0) == 0 && status == 0) {
    const std::size_t end = text.find('\n');
    address_ = text.substr(0, end);
    if (end != std::string::npos) pid_ = std::atoi(text.c_str() + end + 1);
    return;
  }
  if (ran) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    refusal_ = "this machine runs no private session bus: " + (text.empty() ? std::string("dbus-daemon failed") : text);
  }
}

PrivateBusDaemon::~PrivateBusDaemon() {
  if (pid_ > 0) ::kill(pid_, SIGTERM);
}

}  // namespace korvello::testing
