#include "core/testing/private_bus_daemon.h"

#include <signal.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace korvello::testing {
namespace {

// `text` as a value of a D-Bus address: bytes outside the few that may
// stand as they are written as %XX, which also keeps it plain XML.
std::string addressValue(const std::string& text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string value;
  for (unsigned char c : text) {
    if (std::isalnum(c) || (c != 0 && std::strchr("-_/.\\*", c))) {
      value += static_cast<char>(c);
    } else {
      value += '%';
      value += hex[c >> 4];
      value += hex[c & 15];
    }
  }
  return value;
}

// The bus of a test: its socket in the test's scratch folder, not in /tmp,
// where the system's session configuration puts it and where a daemon that
// is killed leaves it behind; no service directories, so nothing on the
// machine is started by the test's own calls.
std::string configuration(const std::string& directory) {
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>session</type>\n"
         "  <listen>unix:dir=" + addressValue(directory) + "</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "    <allow own=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
}

// `text` as one word of a POSIX shell command.
std::string shellWord(const std::string& text) {
  std::string word = "'";
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

}  // namespace

PrivateBusDaemon::PrivateBusDaemon() : directory_(PrivateScratchDirectory::create("korvello-bus")) {
  const std::string config = directory_.path() + "/bus.conf";
  {
    std::ofstream out(config);
    out << configuration(directory_.path());
    if (!out.flush()) {
      refusal_ = "the private session bus's configuration could not be written to " + config;
      return;
    }
  }
  // The daemon prints its address, then its pid; a daemon that declines
  // prints its reason instead (on standard error, folded in here).
  const std::string command =
      "dbus-daemon --config-file=" + shellWord(config) + " --fork --print-address=1 --print-pid=1 2>&1";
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
