#include "core/testing/private_bus_daemon.h"

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace korvello::testing {

PrivateBusDaemon::PrivateBusDaemon() {
  // The daemon prints its address, then its pid; a daemon that declines
  // prints its reason instead (on standard error, folded in here).
  FILE* output = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>&1", "r");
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
