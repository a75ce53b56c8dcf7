/*
 * Exercises the installer lock on real temporary directories and on an in-memory file system. A
 * second open handle of the same file plays the rival process, because the lock belongs to the
 * open handle and not to the process. Waiting is driven by a manual clock, so the retry and
 * cancellation test moves time itself; a bound of zero turns the other contention checks into a
 * single try.
 */
#include "services/codex/codex_installer_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/unique_fd.h"
#include "core/testing/memory_durable_file_system.h"
#include "records/meeting_access/meeting_access_files.h"
#include "services/codex/codex_plugin_failure.h"
#include "services/codex/testing/codex_package_fixture.h"

namespace korvello {
namespace {

using korvello::testing::TemporaryDirectory;

using Held = std::unique_ptr<LockFile>;

// Runs the coroutine to its end while the test thread blocks, and returns the held lock.
// Exceptions from the wait reach the caller, which the refusal tests depend on.
Held acquire(const std::string& directory, MonotonicClock& clock, std::chrono::nanoseconds bound = kCodexInstallerLockBound,
             std::shared_ptr<DurableFileSystem> fileSystem = DurableFileSystem::production()) {
  return korvello::testing::blockingWait([directory, &clock, bound, fileSystem]() -> Task<Held> {
    Task<Held> acquiring = acquireCodexInstallerLock(FileURL::directory(directory), clock, bound, fileSystem);
    Held held = co_await std::move(acquiring);
    co_return held;
  });
}

TEST(CodexInstallerLockTest, CreatesThePrivateDirectoryAndHoldsTheLock) {
  TemporaryDirectory root("codex-lock");
  const std::string state = root / "CodexIntegration";
  SystemMonotonicClock clock;
  Held held = acquire(state, clock);
  struct stat info {};
  ASSERT_EQ(::stat(state.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Another open file description is excluded while the descriptor lives.
  UniqueFd other(::open((state + "/installer.lock").c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_NE(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
  // Destroying the handle is the whole release; the same `flock` call that failed above must now
  // succeed.
  held.reset();
  EXPECT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
}

TEST(CodexInstallerLockTest, UnsafeLockFilesAreRefused) {
  struct Case {
    const char* name;
    std::function<void(const std::string& lock, const std::string& root)> make;
    // True expects `unsafeFile`. False expects `operationFailed`, except for the owner row, where
    // an unchanged own file simply locks.
    bool unsafeFile;
  };
  // The mode rows use `chmod` after creation because the umask can only narrow the mode given to
  // `open`. The symbolic link points to a regular file created with 0600, so it is the link that
  // gets refused; that happens at the open, hence `operationFailed` and not `unsafeFile`.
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
    // A fresh directory for each row keeps a file or link made by one case from reaching the next.
    TemporaryDirectory root("codex-lock");
    const std::string state = root / "state";
    ::mkdir(state.c_str(), 0700);
    c.make(state + "/installer.lock", root.path());
    try {
      acquire(state, clock);
      // Getting here means the lock was taken. That is right only for the owner row when the test
      // does not run as root.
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
  // The first acquire succeeds at once and never sleeps, so it can use the real clock and leaves
  // the manual clock's sleepers to the waiter.
  Held holder = acquire(state, realClock);

  TaskHandle<Held> waiting = spawnDetached(TaskPriority::medium, [state, &clock]() -> Task<Held> {
    Task<Held> acquiring = acquireCodexInstallerLock(FileURL::directory(state), clock);
    Held held = co_await std::move(acquiring);
    co_return held;
  });
  // Twenty ticks of 50 ms while the other holder keeps it.
  for (int tick = 0; tick < 20; ++tick) {
    while (clock.sleeperCount() == 0) std::this_thread::yield();
    // Time moves only once a sleeper is registered, as an advance with nobody asleep would wake
    // nothing. Twenty ticks add up to 1 s, far below the default bound of 60 s, so the waiter must
    // still be trying.
    clock.advance(std::chrono::milliseconds(50));
  }
  // Released while the waiter sleeps: its next try takes the lock.
  while (clock.sleeperCount() == 0) std::this_thread::yield();
  // The release comes before the advance, so the try that follows the wake-up finds the lock free.
  holder.reset();
  clock.advance(std::chrono::milliseconds(50));
  Held taken = korvello::testing::blockingWait([waiting]() -> Task<Held> {
    Held held = co_await waiting.value();
    co_return held;
  });
  EXPECT_NE(taken, nullptr);

  // `taken` still holds the lock, so this second waiter fails its first try and goes to sleep; the
  // cancellation then reaches it in the middle of the wait.
  TaskHandle<Held> cancelled = spawnDetached(TaskPriority::medium, [state, &clock]() -> Task<Held> {
    Task<Held> acquiring = acquireCodexInstallerLock(FileURL::directory(state), clock);
    Held held = co_await std::move(acquiring);
    co_return held;
  });
  while (clock.sleeperCount() == 0) std::this_thread::yield();
  cancelled.cancel();
  EXPECT_THROW(korvello::testing::blockingWait([cancelled]() -> Task<Held> {
                 Held held = co_await cancelled.value();
                 co_return held;
               }),
               CancellationError);
}

// The lock lives on the file system it is given: a handle of the same file
// there stands for another process.
TEST(CodexInstallerLockTest, TheLockIsTakenOnTheGivenFileSystem) {
  auto memory = std::make_shared<korvello::testing::MemoryDurableFileSystem>();
  // Only the parent exists beforehand; `state` has to be created by the acquire.
  memory->createDirectories(FileURL::directory("/data"));
  const FileURL lockFile = FileURL::file("/data/state/installer.lock");
  SystemMonotonicClock clock;

  Held held = acquire("/data/state", clock, std::chrono::nanoseconds(0), memory);
  EXPECT_EQ(memory->status(FileURL::directory("/data/state"))->permissions, 0700u);
  // `existing` also proves that the acquire left the lock file on this file system.
  Held other = memory->openLockFile(lockFile, LockFile::Opening::existing);
  EXPECT_FALSE(other->lock(LockFile::Mode::exclusive, std::chrono::milliseconds(0))) << "held by the first";
  held.reset();
  EXPECT_TRUE(other->lock(LockFile::Mode::exclusive, std::chrono::milliseconds(0)));

  // `other` holds the lock now. With a bound of zero the single try fails, the deadline has
  // already been reached, and the busy type is thrown without any sleep.
  EXPECT_THROW(acquire("/data/state", clock, std::chrono::nanoseconds(0), memory), CodexInstallerLockBusy);
  other.reset();
  // The returned handle is a temporary, so the lock is released again at the end of this
  // statement.
  EXPECT_NE(acquire("/data/state", clock, std::chrono::nanoseconds(0), memory), nullptr) << "free again";

  // The second name raises the link count to two. The file check runs before the first try, so the
  // refusal comes although nobody holds the lock.
  memory->createHardLink(lockFile, FileURL::file("/data/second"));
  try {
    acquire("/data/state", clock, std::chrono::nanoseconds(0), memory);
    ADD_FAILURE() << "a lock file with a second name was locked";
  } catch (const MeetingAccessProjectionError& error) {
    EXPECT_EQ(error.value(), MeetingAccessProjectionError::Case::unsafeFile);
  }
}

}  // namespace
}  // namespace korvello
