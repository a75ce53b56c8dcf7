#include "platform/process/running_processes.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace korvello {
namespace {

std::optional<RunningProcess> find(pid_t pid) {
  auto list = runningProcesses();
  auto it = std::find_if(list.begin(), list.end(), [pid](const RunningProcess& p) { return p.pid == pid; });
  if (it == list.end()) return std::nullopt;
  return *it;
}

TEST(RunningProcessesTest, ListsALiveChildWithOurExecutableAndNotOnceItEnded) {
  std::string self = currentExecutablePath();
  ASSERT_FALSE(self.empty());
  auto me = find(::getpid());
  ASSERT_TRUE(me.has_value());
  EXPECT_EQ(me->executablePath, self);
  EXPECT_FALSE(me->isTerminated);

  int toChild[2];
  ASSERT_EQ(::pipe(toChild), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char byte;
    ::close(toChild[1]);
    (void)::read(toChild[0], &byte, 1);  // waits until the parent lets it end
    ::_exit(0);
  }
  ::close(toChild[0]);
  auto running = find(child);
  ASSERT_TRUE(running.has_value());
  EXPECT_EQ(running->executablePath, self);
  EXPECT_FALSE(running->isTerminated);

  ::close(toChild[1]);
  siginfo_t info{};
  // Wait for the exit without reaping, so the child stays listed as a zombie.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  auto ended = find(child);
  EXPECT_TRUE(!ended.has_value() || ended->isTerminated);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
}

}  // namespace
}  // namespace korvello
