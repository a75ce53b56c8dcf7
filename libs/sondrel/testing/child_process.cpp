/*
 * Runs a named scenario in a fresh copy of the running program and collects its output and exit
 * status. `runChildScenario` passes the name in an environment variable; the child must call
 * `serveChildScenarios`, which finds the name, runs the function and exits.
 */
#include "libs/sondrel/testing/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace sondrel::testing {
namespace {

constexpr const char* kScenarioVariable = "SONDREL_TEST_CHILD_SCENARIO";

// Both pipes are drained together, because a child blocked on one full pipe would never finish
// while the parent waited on the other.
void readBoth(int outFd, int errFd, std::string& out, std::string& err) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not just readable data, since a hang-up must lead to the read that sees
      // the end of the stream.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // `poll` ignores negative descriptors, so the closed stream drops out while the other goes
        // on.
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

bool serveChildScenarios(const std::map<std::string, std::function<void()>>& scenarios) {
  const char* name = std::getenv(kScenarioVariable);
  if (name == nullptr) return false;
  const auto found = scenarios.find(name);
  // An unknown name returns false, just as when no scenario was asked for.
  if (found == scenarios.end()) return false;
  found->second();
  std::fflush(stdout);
  std::fflush(stderr);
  // `_Exit` runs no static destructors and need not flush stdio, hence the explicit flushes before
  // it.
  std::_Exit(0);
}

ChildResult runChildScenario(const std::string& name, const ChildOptions& options) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    const std::string key = text.substr(0, text.find('='));
    // Inherited entries that get a new value or are to be unset are left out here. A key listed in
    // both options ends up set, because the new values are added afterwards.
    bool replaced = key == kScenarioVariable;
    for (const auto& [k, v] : options.environment) replaced = replaced || k == key;
    for (const auto& k : options.unsetEnvironment) replaced = replaced || k == key;
    if (!replaced) environment.push_back(std::move(text));
  }
  environment.push_back(std::string(kScenarioVariable) + "=" + name);
  for (const auto& [k, v] : options.environment) environment.push_back(k + "=" + v);
  std::vector<char*> envp;
  // These pointers refer into `environment`, which must not change from here until the spawn.
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  int outPipe[2];
  int errPipe[2];
  // Close-on-exec leaves the child only the duplicates made by `dup2`, so the pipes end when those
  // close.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  if (options.closeStandardError) {
    posix_spawn_file_actions_addclose(&actions, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  }
  // The launcher execs the program by name, so it gets the real path.
  std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> words = options.launcher;
  words.push_back(program);
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  // After the spawn the parent also closes its write ends; otherwise `readBoth` would never see
  // the end of either stream.
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (spawned != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    throw std::runtime_error("posix_spawn failed");
  }
  ChildResult result;
  readBoth(outPipe[0], errPipe[0], result.standardOutput, result.standardError);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit code and reports -1.
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace sondrel::testing
