#include "services/codex/codex_installer_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "records/meeting_access/meeting_access_files.h"
#include "services/codex/codex_plugin_failure.h"
#include "services/codex/testing/codex_package_fixture.h"

namespace korvello {
namespace {

using korvello::testing::TemporaryDirectory;

UniqueFd acquire(const std::string& directory, MonotonicClock& clock) {
  return korvello::testing::blockingWait([directory, &clock]() -> Task<UniqueFd> {
    Task<UniqueFd> acquiring = acquireCodexInstallerLock(FileURL::directory(directory), clock);
    UniqueFd fd = co_await std::move(acquiring);
    co_return fd;
  });
}

TEST(CodexInstallerLockTest, CreatesThePrivateDirectoryAndHoldsTheLock) {
  TemporaryDirectory root("codex-lock");
  const std::string state = root / "CodexIntegration";
  SystemMonotonicClock clock;
  UniqueFd held = acquire(state, clock);
  struct stat info {};
  ASSERT_EQ(::stat(state.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Another open file description is excluded while the descriptor lives.
  UniqueFd other(::open((state + "/installer.lock").c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_NE(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
  held.reset();
  EXPECT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
}

TEST(CodexInstallerLockTest, UnsafeLockFilesAreRefused) {
  struct Case {
    const char* name;
    std::function<void(const std::string& lock, const std::string& root)> make;
    bool unsafeFile;
  };
  const Case cases[] = {
      {"mode 0644", [](auto& l, auto&) { ::close(::open(l.c_str(), O_CREAT | O_WRONLY, 0600)); ::chmod(l.c_str(), 0644); }, true},
      {"mode 0640", [](auto& l, auto&) { ::close(::open(l.c_str(), O_CREAT | O_WRONLY, 0600)); ::chmod(l.c_str(), 0640); }, true},
      {"second hard link", [](auto& l, auto& r) {
         ::close(::open(l.c_str(), O_CREAT | O_WRONLY, 0600));
         ::link(l.c_str(), (r + "/second").c_str());
       }, true},
      {"another owner", [](auto& l, auto&) {
         ::close(::open(l.c_str(), O_CREAT | O_WRONLY, 0600));
         // As root the file is given away; otherwise the test user cannot, and
         // the row checks an unchanged own file, which must lock.
         if (::geteuid() == 0) ::chown(l.c_str(), 65534, 65534);
       }, ::geteuid() == 0},
      {"symbolic link", [](auto& l, auto& r) {
         ::close(::open((r + "/target").c_str(), O_CREAT | O_WRONLY, 0600));
         ::symlink((r + "/target").c_str(), l.c_str());
       }, false},
  };
  SystemMonotonicClock clock;
  for (const Case& c : cases) {
    TemporaryDirectory root("codex-lock");
    const std::string state = root / "state";
    ::mkdir(state.c_str(), 0700);
    c.make(state + "/installer.lock", root.path());
    try {
      acquire(state, clock);
      if (std::string(c.name) != "another owner" || c.unsafeFile) ADD_FAILURE() << c.name << " was locked";
    } catch (const MeetingAccessProjectionError& error) {
      EXPECT_TRUE(c.unsafeFile) << c.name;
      EXPECT_EQ(error.value(), MeetingAccessProjectionError::Case::unsafeFile) << c.name;
    } catch (const CodexPluginFailure& failure) {
      EXPECT_FALSE(c.unsafeFile) << c.name;
      EXPECT_EQ(failure.value(), CodexPluginFailure::Case::operationFailed) << c.name;
    }
  }
}

TEST(CodexInstallerLockTest, WaitsWhileHeldAndStopsWhenCancelled) {
  TemporaryDirectory root("codex-lock");
  const std::string state = root / "state";
  ManualClock clock;
  SystemMonotonicClock realClock;
  UniqueFd holder = acquire(state, realClock);

  TaskHandle<UniqueFd> waiting = spawnDetached(TaskPriority::medium, [state, &clock]() -> Task<UniqueFd> {
    Task<UniqueFd> acquiring = acquireCodexInstallerLock(FileURL::directory(state), clock);
    UniqueFd fd = co_await std::move(acquiring);
    co_return fd;
  });
  // Twenty ticks of 50 ms while the other holder keeps it.
  for (int tick = 0; tick < 20; ++tick) {
    while (clock.sleeperCount() == 0) std::this_thread::yield();
    clock.advance(std::chrono::milliseconds(50));
  }
  // Released while the waiter sleeps: its next try takes the lock.
  while (clock.sleeperCount() == 0) std::this_thread::yield();
  holder.reset();
  clock.advance(std::chrono::milliseconds(50));
  UniqueFd taken = korvello::testing::blockingWait([waiting]() -> Task<UniqueFd> {
    UniqueFd fd = co_await waiting.value();
    co_return fd;
  });
  EXPECT_TRUE(taken.valid());

  TaskHandle<UniqueFd> cancelled = spawnDetached(TaskPriority::medium, [state, &clock]() -> Task<UniqueFd> {
    Task<UniqueFd> acquiring = acquireCodexInstallerLock(FileURL::directory(state), clock);
    UniqueFd fd = co_await std::move(acquiring);
    co_return fd;
  });
  while (clock.sleeperCount() == 0) std::this_thread::yield();
  cancelled.cancel();
  EXPECT_THROW(korvello::testing::blockingWait([cancelled]() -> Task<UniqueFd> {
                 UniqueFd fd = co_await cancelled.value();
                 co_return fd;
               }),
               CancellationError);
}

}  // namespace
}  // namespace korvello
