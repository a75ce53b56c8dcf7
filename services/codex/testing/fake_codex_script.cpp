/*
 * Drives fake-codex through files in one private directory. `script_` holds the whole script, and
 * each change to it rewrites "fake-codex.json", which fake-codex reads when it starts. The call
 * log, the match counters and the pid file come back through the same directory. The free
 * functions build transcript lines and watch processes.
 */
#include "services/codex/testing/fake_codex_script.h"

#include <poll.h>
#include <signal.h>
// glibc 2.36's header declares its functions without C linkage.
extern "C" {
#include <sys/pidfd.h>
}
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/unique_fd.h"

namespace korvello::testing {

using Json = nlohmann::json;

// The empty script is saved at once, because fake-codex exits with 71 when it can't open the file.
FakeCodexHome::FakeCodexHome() : directory_("fake-codex-home"), script_(Json{{"commands", Json::array()}}) {
  save();
}

std::map<std::string, std::string> FakeCodexHome::environment() const {
  return {{"CODEX_HOME", path()}, {"HOME", path()}, {"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}};
}

void FakeCodexHome::script(Json command) {
  // The default is the file `waitForPid` polls; a command with its own "pidFile" isn't seen there.
  if (!command.contains("pidFile")) command["pidFile"] = pidFile().fileSystemPath();
  script_["commands"].push_back(std::move(command));
  save();
}

void FakeCodexHome::clearScript() {
  // Counters are named by index, so one left behind would count against the next script: an old
  // count of 1 closes the window of a new first command with "times" 1. The loop needs the old
  // command count, so it runs before the list is emptied.
  for (std::size_t index = 0; index < script_["commands"].size(); ++index) {
    std::filesystem::remove(path() + "/fake-codex-count-" + std::to_string(index));
  }
  script_["commands"] = Json::array();
  save();
}

std::vector<std::vector<std::string>> FakeCodexHome::calls() const {
  std::vector<std::vector<std::string>> list;
  // Before the first call there is no log; reading then fails at once and the list stays empty.
  std::ifstream in(path() + "/fake-codex.log");
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) list.push_back(Json::parse(line).get<std::vector<std::string>>());
  }
  return list;
}

void FakeCodexHome::clearCalls() const { std::filesystem::remove(path() + "/fake-codex.log"); }

void FakeCodexHome::setReal(const std::string& real) {
  script_["real"] = real;
  save();
}

void FakeCodexHome::save() const { writeTextFile(path() + "/fake-codex.json", script_.dump(2)); }

pid_t FakeCodexHome::waitForPid() const {
  for (;;) {
    std::ifstream in(pidFile().fileSystemPath());
    pid_t pid = 0;
    std::string line;
    // The file exists for a moment before the pid is in it, so an empty read means try again.
    // There is no time limit here.
    if (std::getline(in, line) && !line.empty()) {
      pid = static_cast<pid_t>(std::stol(line));
      if (pid > 0) return pid;
    }
    std::this_thread::yield();
  }
}

std::string nativeCodexCli(const std::string& scope) {
  std::string path = scope;
#if defined(__aarch64__)
  path += "/codex-linux-arm64/vendor/aarch64-unknown-linux-musl/bin/codex";
#else
  path += "/codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/codex";
#endif
  return path;
}

bool waitForProcessEnd(pid_t pid) {
  // A pidfd also works for a process that isn't our child, which `waitpid` can't wait for. It
  // becomes readable when the process ends.
  UniqueFd pidfd(::pidfd_open(pid, 0));
  if (!pidfd) return errno == ESRCH;
  pollfd entry{pidfd.get(), POLLIN, 0};
  // A timeout returns 0 and an error -1, so both give false.
  return ::poll(&entry, 1, 10'000) == 1;
}

std::string replyLine(int id, const Json& result) { return Json{{"id", id}, {"result", result}}.dump() + "\n"; }

Json answeringTranscript(const Json& result, const std::string& codexHome) {
  // Each answer waits for its request: id 1 is initialize, id 2 the request under test.
  return Json::array({Json{{"await", 1}}, Json{{"write", replyLine(1, Json{{"codexHome", codexHome}})}},
                      Json{{"await", 2}}, Json{{"write", replyLine(2, result)}}});
}

}  // namespace korvello::testing
