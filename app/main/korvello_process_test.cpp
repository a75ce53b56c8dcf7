// Starts the built executables as child processes: both for the
// background-probe refusal (which happens before anything touches the disk)
// and the shell's test host for two copies started together and for
// termination by SIGTERM.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/file_system.h"
#include "core/json.h"
#include "core/posix_file.h"

extern char** environ;

namespace korvello {
namespace {

struct Child {
  pid_t pid = -1;
  int out = -1;  // read end of standard output
  int err = -1;  // read end of standard error
};

// Starts `program` with `arguments`, its environment made of this process's
// (minus `unset`) plus `extra`.
Child start(const std::string& program, const std::vector<std::string>& arguments,
            const std::vector<std::string>& extra, const std::vector<std::string>& unset = {}) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    bool drop = false;
    for (const auto& name : unset) drop = drop || text.rfind(name + "=", 0) == 0;
    for (const auto& added : extra) drop = drop || text.rfind(added.substr(0, added.find('=') + 1), 0) == 0;
    if (!drop) environment.push_back(text);
  }
  environment.insert(environment.end(), extra.begin(), extra.end());
  std::vector<char*> envp;
  for (auto& text : environment) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvText{program};
  argvText.insert(argvText.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& text : argvText) argv.push_back(text.data());
  argv.push_back(nullptr);

  int out[2], err[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  Child child;
  EXPECT_EQ(::posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  child.out = out[0];
  child.err = err[0];
  return child;
}

std::string readToEnd(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

// The first line starting with `prefix` on standard output, without the
// prefix; empty on end or time-out.
std::string readLineStartingWith(int fd, const std::string& prefix, std::chrono::seconds timeout) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      if (text.compare(start, prefix.size(), prefix) == 0) {
        return text.substr(start + prefix.size(), end - start - prefix.size());
      }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
    char buffer[256];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return {};
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// Reads standard output until `line` arrives; false on end or time-out.
bool waitForLine(int fd, const std::string& line, std::chrono::seconds timeout) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (text.find(line + "\n") == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[256];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// The process's status once it has ended within `timeout`; otherwise it is
// killed and none is answered.
std::optional<int> exitWithin(pid_t pid, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::nullopt;
    }
    pollfd none{-1, 0, 0};
    ::poll(&none, 0, 20);
  }
  return status;
}

int waitForExit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

class KorvelloProcessTest : public ::testing::Test {
protected:
  void SetUp() override { createDirectories(runtimeDirectory(), 0700); }

  PrivateScratchDirectory dir_ = PrivateScratchDirectory::create("korvello-process-test");
  std::string runtimeDirectory() const { return joinPath(dir_.path(), "runtime"); }
  // A private home, configuration and runtime directory (where a running
  // copy listens for a second launch), so nothing can reach the user's own.
  std::vector<std::string> privateHome() const {
    return {"HOME=" + dir_.path(), "XDG_CONFIG_HOME=" + joinPath(dir_.path(), "config"),
            "XDG_DATA_HOME=" + joinPath(dir_.path(), "data"), "XDG_RUNTIME_DIR=" + runtimeDirectory(),
            "QT_QPA_PLATFORM=offscreen"};
  }
};

// The host begins as the application does (the same heap policy and
// refusals), so it refuses the probe alike.
TEST_F(KorvelloProcessTest, ABackgroundProbeIsRefusedWithTheExactLine) {
  const std::pair<const char*, std::vector<std::string>> programs[] = {
      {KORVELLO_EXECUTABLE, {}},
      {KORVELLO_SHELL_HOST, {joinPath(dir_.path(), "Korvello"), joinPath(joinPath(dir_.path(), "config"), "defaults.json")}}};
  for (const auto& [program, arguments] : programs) {
    for (const char* value : {"1", "", "x"}) {
      SCOPED_TRACE(std::string(program) + " " + value);
      auto environment = privateHome();
      environment.push_back(std::string("KORVELLO_BACKGROUND_PROBE=") + value);
      // Should the refusal ever fail, a test host prepares nothing: the
      // application itself only knows the user's real data root.
      environment.push_back("XCTestBundlePath=");
      Child child = start(program, arguments, environment);
      // A program that does not refuse runs on: it is ended and fails.
      const std::optional<int> status = exitWithin(child.pid, std::chrono::seconds(30));
      std::string out = readToEnd(child.out);
      std::string err = readToEnd(child.err);
      ASSERT_TRUE(status.has_value() && WIFEXITED(*status));
      EXPECT_EQ(WEXITSTATUS(*status), 1);
      EXPECT_EQ(err, "Invalid background probe configuration\n");
      EXPECT_EQ(err.size(), 39u);
      EXPECT_EQ(out, "");
      EXPECT_FALSE(pathExists(joinPath(dir_.path(), "config"))) << "nothing was prepared";
    }
  }
}

TEST_F(KorvelloProcessTest, OfTwoCopiesStartedTogetherExactlyOneOpensTheLibrary) {
  // Each round: a new library, two copies started back to back. The loser
  // stays alive on its refusal while the winner checks for running copies,
  // or hands over to the winner when the winner already listens.
  constexpr int kRounds = 12;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const std::string roundDir = joinPath(dir_.path(), "round-" + std::to_string(round));
    const std::string dataRoot = joinPath(roundDir, "Korvello");
    const std::string preferences = joinPath(roundDir, "config/defaults.json");
    Child first = start(KORVELLO_SHELL_HOST, {dataRoot, preferences}, privateHome(),
                        {"XCTestBundlePath", "XCTestConfigurationFilePath"});
    Child second = start(KORVELLO_SHELL_HOST, {dataRoot, preferences}, privateHome(),
                         {"XCTestBundlePath", "XCTestConfigurationFilePath"});
    std::vector<std::string> outcomes{readLineStartingWith(first.out, "startup: ", std::chrono::seconds(60)),
                                      readLineStartingWith(second.out, "startup: ", std::chrono::seconds(60))};
    for (Child* child : {&first, &second}) {
      ::kill(child->pid, SIGKILL);
      waitForExit(child->pid);
      ::close(child->out);
      ::close(child->err);
    }
    std::sort(outcomes.begin(), outcomes.end());
    ASSERT_EQ(std::count(outcomes.begin(), outcomes.end(), "opened"), 1) << outcomes[0] << ", " << outcomes[1];
    ASSERT_TRUE(outcomes[0] == "already running" || outcomes[0] == "handed to the running copy") << outcomes[0];
  }
}

// A second launch of a library a copy holds is that copy's reopen: it asks
// the copy to show its window, never reaches the library's lock and ends
// with status 0; the copy goes on.
TEST_F(KorvelloProcessTest, ASecondLaunchHandsOverToTheRunningCopyAndEndsWithZero) {
  const std::string dataRoot = joinPath(dir_.path(), "Korvello");
  const std::string preferences = joinPath(dir_.path(), "config/defaults.json");
  Child first = start(KORVELLO_SHELL_HOST, {dataRoot, preferences}, privateHome(),
                      {"XCTestBundlePath", "XCTestConfigurationFilePath"});
  ASSERT_EQ(readLineStartingWith(first.out, "startup: ", std::chrono::seconds(60)), "opened");

  Child second = start(KORVELLO_SHELL_HOST, {dataRoot, preferences}, privateHome(),
                       {"XCTestBundlePath", "XCTestConfigurationFilePath"});
  EXPECT_EQ(readLineStartingWith(second.out, "startup: ", std::chrono::seconds(30)), "handed to the running copy");
  const std::optional<int> status = exitWithin(second.pid, std::chrono::seconds(10));
  const std::string err = readToEnd(second.err);
  ::close(second.out);
  ASSERT_TRUE(status && WIFEXITED(*status)) << "the second launch did not end: " << err;
  EXPECT_EQ(WEXITSTATUS(*status), 0) << err;
  EXPECT_EQ(err.find("store ownership lock"), std::string::npos) << "the second launch reached the lock: " << err;
  EXPECT_EQ(::kill(first.pid, 0), 0) << "the running copy goes on";

  // Once the copy has ended, its channel is gone: a launch opens the library itself.
  ::kill(first.pid, SIGTERM);
  waitForExit(first.pid);
  ::close(first.out);
  ::close(first.err);
  // (The sound server's client library keeps a folder of its own there.)
  std::vector<std::string> left = directoryEntryNames(runtimeDirectory());
  std::erase_if(left, [](const std::string& name) { return !name.starts_with("korvello-"); });
  EXPECT_TRUE(left.empty()) << left.front();
  Child third = start(KORVELLO_SHELL_HOST, {dataRoot, preferences}, privateHome(),
                      {"XCTestBundlePath", "XCTestConfigurationFilePath"});
  EXPECT_EQ(readLineStartingWith(third.out, "startup: ", std::chrono::seconds(60)), "opened");
  ::kill(third.pid, SIGKILL);
  waitForExit(third.pid);
  ::close(third.out);
  ::close(third.err);
}

// A second launch may reach the holder while its library still opens, before
// the window has its content: the holder shows its window and goes on.
TEST_F(KorvelloProcessTest, ASecondLaunchWhileTheLibraryOpensLeavesTheOpeningCopyRunning) {
  const std::string dataRoot = joinPath(dir_.path(), "Korvello");
  const std::string preferences = joinPath(dir_.path(), "config/defaults.json");
  Child first = start(KORVELLO_SHELL_HOST, {"--hold-preparation", dataRoot, preferences}, privateHome(),
                      {"XCTestBundlePath", "XCTestConfigurationFilePath"});
  // It listens once it holds the library, and then keeps preparing.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto listening = [&] {
    std::vector<std::string> names = directoryEntryNames(runtimeDirectory());
    return std::any_of(names.begin(), names.end(), [](const std::string& name) { return name.ends_with(".activation"); });
  };
  while (!listening() && std::chrono::steady_clock::now() < deadline) {
    pollfd none{-1, 0, 0};
    ::poll(&none, 0, 20);
  }
  ASSERT_TRUE(listening());

  Child second = start(KORVELLO_SHELL_HOST, {dataRoot, preferences}, privateHome(),
                       {"XCTestBundlePath", "XCTestConfigurationFilePath"});
  EXPECT_EQ(readLineStartingWith(second.out, "startup: ", std::chrono::seconds(30)), "handed to the running copy");
  const std::optional<int> status = exitWithin(second.pid, std::chrono::seconds(10));
  ::close(second.out);
  ::close(second.err);
  ASSERT_TRUE(status && WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  int firstStatus = 0;
  EXPECT_EQ(::waitpid(first.pid, &firstStatus, WNOHANG), 0) << "the opening copy ended with status " << firstStatus;
  ::kill(first.pid, SIGKILL);
  waitForExit(first.pid);
  ::close(first.out);
  ::close(first.err);
}

TEST_F(KorvelloProcessTest, SigtermWaitsForTheCleanupKeepsTheDurationAndExitsZero) {
  const std::string dataRoot = joinPath(dir_.path(), "Korvello");
  const std::string marker = joinPath(dir_.path(), "cleanup-done");
  Child child = start(KORVELLO_SHELL_HOST,
                      {dataRoot, joinPath(dir_.path(), "config/defaults.json"), marker}, privateHome(),
                      {"XCTestBundlePath", "XCTestConfigurationFilePath"});
  ASSERT_TRUE(waitForLine(child.out, "ready", std::chrono::seconds(60)));
  EXPECT_FALSE(pathExists(marker));

  ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
  int status = waitForExit(child.pid);
  std::string err = readToEnd(child.err);
  ::close(child.out);
  ASSERT_TRUE(WIFEXITED(status)) << err;
  EXPECT_EQ(WEXITSTATUS(status), 0) << err;
  EXPECT_EQ(readFileContents(marker), "done") << "the cleanup ran to its end before the process ended";
  Json recovery = parseJson(readFileContents(joinPath(dataRoot, "pending_duration_recovery.json")));
  EXPECT_EQ(recovery["recordID"], "6A1F3C2E-8B4D-4E7A-9C1B-2D3E4F5A6B7C");
  EXPECT_EQ(recovery["duration"], 42.5);
}

}  // namespace
}  // namespace korvello
