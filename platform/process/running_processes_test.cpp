/*
 * Runs the process queries against real child processes and against a made-up proc tree. Each
 * child is held at a known point, blocked on a pipe or kept by `WaitingChild`, while the parent
 * asks about its pid, and where the end matters the parent asks again afterwards. The lock tests
 * set a holder beside a process that only has the file open, then beside holders in other mount
 * namespaces. Text no live process would readily give, such as a truncated stat, is written under
 * a scratch directory passed as `procRoot`.
 */
#include "platform/process/running_processes.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "core/durable_write.h"
#include "core/file_system.h"
#include "core/posix_file.h"
#include "core/scratch_files.h"
#include "core/testing/waiting_child.h"

namespace korvello {
namespace {

using korvello::testing::takingFileLock;
using korvello::testing::WaitingChild;

// Lists afresh on each call, so asking twice about one pid shows its change of state.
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

  // The pipe holds the child: its read returns only at end of file, once no write end is open. The
  // child must therefore close its own copy first, or it would wait on itself forever.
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
  // Both outcomes are right: a process whose executable link no longer reads is left out of the
  // list, and one still listed must carry state Z or X.
  EXPECT_TRUE(!ended.has_value() || ended->isTerminated);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
}

TEST(RunningProcessesTest, AFileLockCountsOnlyForItsHolderAndOutlivesTheFileName) {
  auto dir = PrivateScratchDirectory::create("korvello-process-lock-test");
  const std::string path = joinPath(dir.path(), "owner.lock");
  WaitingChild holder(takingFileLock(path, LOCK_EX));
  // Opened without O_CREAT, so the file must exist already and the holder comes first. The
  // descriptor is deliberately not closed, so it stays open while the child waits.
  WaitingChild opener([&path] { return ::open(path.c_str(), O_RDWR | O_CLOEXEC) >= 0; });

  EXPECT_TRUE(holdsFileLock(holder.pid(), path));
  EXPECT_FALSE(holdsFileLock(opener.pid(), path)) << "an open descriptor is no lock";
  EXPECT_FALSE(holdsFileLock(holder.pid(), joinPath(dir.path(), "other.lock")));
  EXPECT_FALSE(holdsFileLock(::getpid(), path));

  ASSERT_EQ(::unlink(path.c_str()), 0);
  EXPECT_TRUE(holdsFileLock(holder.pid(), path)) << "a lock on a deleted file is still held";
}

// In a mount namespace of its own, with a folder mounted over the library's
// (a sandboxed launch, a test's private home), a copy locks a file of the
// same name that is not this library's lock file.
bool refusesPrivateMounts() {
  // Tried in a child because unshare would move the calling process itself into the new namespace.
  // A failed fork counts as a refusal too.
  pid_t child = ::fork();
  if (child < 0) return true;
  if (child == 0) {
    ::_exit(::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 ? 0 : 1);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
}

TEST(RunningProcessesTest, ALockOnAnotherFileOfTheSameNameInAnotherMountNamespaceIsNoHold) {
  if (refusesPrivateMounts()) GTEST_SKIP() << "this machine refuses a private mount namespace";
  auto dir = PrivateScratchDirectory::create("korvello-process-namespace-test");
  const std::string library = joinPath(dir.path(), "library");
  ASSERT_EQ(::mkdir(library.c_str(), 0700), 0);
  const std::string path = joinPath(library, "owner.lock");
  // The file must exist outside the namespaces: `holdsFileLock` stats the path there and would
  // answer false without comparing any file if it were missing.
  const int created = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(created, 0);
  ::close(created);

  const auto holdingInNamespace = [library, path](bool overMounted) {
    return [library, path, overMounted] {
      if (::unshare(CLONE_NEWNS) != 0) return false;
      // Private propagation comes before the tmpfs mount, which could otherwise spread back to the
      // parent's namespace and hide the file there too.
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
      if (overMounted && ::mount("tmpfs", library.c_str(), "tmpfs", 0, "size=64k") != 0) return false;
      return takingFileLock(path, LOCK_EX)();
    };
  };
  WaitingChild stranger(holdingInNamespace(true));
  EXPECT_FALSE(holdsFileLock(stranger.pid(), path)) << "another file under the same name";
  // Can lock exclusively while the stranger still holds its lock, since that one is on a tmpfs
  // file. Here device and inode match the parent's file.
  WaitingChild sharer(holdingInNamespace(false));
  EXPECT_TRUE(holdsFileLock(sharer.pid(), path)) << "this very file, seen from another namespace";
}

TEST(RunningProcessesTest, AStartTimeNamesOneProcessAndNoneOnceItIsGone) {
  std::optional<std::uint64_t> mine = processStartTicks(::getpid());
  ASSERT_TRUE(mine.has_value());
  std::optional<pid_t> childPid;
  std::optional<std::uint64_t> child;
  {
    WaitingChild waiting([] { return true; });
    childPid = waiting.pid();
    child = processStartTicks(waiting.pid());
    ASSERT_TRUE(child.has_value());
    // Equal is allowed: both may start within one clock tick.
    EXPECT_GE(*child, *mine) << "the child started after this process";
  }
  EXPECT_EQ(processStartTicks(*childPid), std::nullopt) << "reaped";
  EXPECT_EQ(processStartTicks(0), std::nullopt);

  // The command name may hold spaces and parentheses; the fields are counted after its last ")".
  auto proc = PrivateScratchDirectory::create("korvello-process-stat-test");
  // In the first row the last ")" precedes S, field 3, which makes 424242 field 22. The second row
  // stops at field 21, and the third has -5 in field 22, which an unsigned parse refuses.
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> stats = {
      {"7 (a) b (c)) S 1 7 7 0 -1 4194560 100 0 0 0 5 1 0 0 20 0 1 0 424242 1000 10 1\n", 424242},
      {"7 (plain) S 1 7 7 0 -1 4194560 100 0 0 0 5 1 0 0 20 0 1 0\n", std::nullopt},
      {"7 (plain) S 1 7 7 0 -1 4194560 100 0 0 0 5 1 0 0 20 0 1 0 -5 1000\n", std::nullopt},
      {"7 no parenthesis\n", std::nullopt},
  };
  createDirectories(joinPath(proc.path(), "7"), 0700);
  for (const auto& [text, ticks] : stats) {
    writeDataAtomically(text, joinPath(proc.path(), "7/stat"));
    EXPECT_EQ(processStartTicks(7, proc.path()), ticks) << text;
  }
}

}  // namespace
}  // namespace korvello
