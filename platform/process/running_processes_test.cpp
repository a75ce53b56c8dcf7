#include "platform/process/running_processes.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "core/posix_file.h"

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

// A child that opens `path`, locks it when asked, reports that it is ready and
// waits until the parent closes its pipe.
class HoldingChild {
public:
  HoldingChild(const std::string& path, bool lock) {
    int ready[2], release[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(release), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0 || (lock && ::flock(fd, LOCK_EX | LOCK_NB) != 0)) ::_exit(1);
      (void)!::write(ready[1], "r", 1);
      char byte;
      (void)!::read(release[0], &byte, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1) << "the child could not open or lock " << path;
    ::close(ready[0]);
  }
  ~HoldingChild() {
    ::close(release_);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

private:
  pid_t pid_ = -1;
  int release_ = -1;
};

TEST(RunningProcessesTest, AFileLockCountsOnlyForItsHolderAndOutlivesTheFileName) {
  auto dir = PrivateScratchDirectory::create("korvello-process-lock-test");
  const std::string path = joinPath(dir.path(), "owner.lock");
  HoldingChild holder(path, true);
  HoldingChild opener(path, false);

  EXPECT_TRUE(holdsFileLock(holder.pid(), path));
  EXPECT_FALSE(holdsFileLock(opener.pid(), path)) << "an open descriptor is no lock";
  EXPECT_FALSE(holdsFileLock(holder.pid(), joinPath(dir.path(), "other.lock")));
  EXPECT_FALSE(holdsFileLock(::getpid(), path));

  ASSERT_EQ(::unlink(path.c_str()), 0);
  EXPECT_TRUE(holdsFileLock(holder.pid(), path)) << "a lock on a deleted file is still held";
}

}  // namespace
}  // namespace korvello
