/*
 * Takes the lock in real scratch directories, against a second attempt in this process, a forked
 * child or a waiting child, and then feeds made-up process lists to the pure decision function.
 * Two refusals are kept apart: a held flock gives `ModelInstallationLockError` of kind busy, a
 * positive running-copy check gives `OwnershipError`. Tests that pass `noOtherWriter` leave the
 * decision to the flock, while those that pass no check run the real process scan.
 */
#include "app/startup/store_ownership_lock.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <optional>

#include "core/file_error.h"
#include "core/posix_file.h"
#include "core/testing/waiting_child.h"
#include "model_resources/model_installation_lock.h"

namespace korvello {
namespace {

using korvello::testing::WaitingChild;

// Given as the running-copy check so that the flock alone decides; with none given, the
// constructor would scan the live processes.
auto noOtherWriter = [] { return false; };

class StoreOwnershipLockTest : public ::testing::Test {
protected:
  // Must stay above `root_`, whose initializer reads this path.
  PrivateScratchDirectory dir_ = PrivateScratchDirectory::create("korvello-ownership-test");
  std::string root_ = joinPath(dir_.path(), "Application Support/Korvello");

  // What a child does to hold the lock until it ends.
  std::function<bool()> holdingTheLock() const {
    // Copies the path, so the function does not refer back to the fixture.
    return [root = root_] {
      try {
        // A plain local would give the lock back on return, before the parent has looked at it.
        static std::optional<StoreOwnershipLock> held;  // until the child ends
        held.emplace(FileURL::directory(root), noOtherWriter);
        return true;
      } catch (...) {
        return false;
      }
    };
  }

  // Also works inside the process that holds the lock: a flock belongs to the open file
  // description, so a second open of the same file conflicts with the first. An exception of
  // another type leaves this function and fails the test.
  void expectBusy(const std::string& root) {
    try {
      StoreOwnershipLock again(FileURL::directory(root), noOtherWriter);
      FAIL() << "the lock must be refused";
    } catch (const ModelInstallationLockError& error) {
      EXPECT_EQ(error.kind(), ModelInstallationLockError::Kind::busy);
    }
  }
};

TEST_F(StoreOwnershipLockTest, ASecondProcessIsRefusedAndTheFirstKeepsTheLock) {
  auto lock = std::make_unique<StoreOwnershipLock>(FileURL::directory(root_), noOtherWriter);
  // `lstat` does not follow links, so the regular-file check is about the lock path itself. The
  // size stays 0 because the lock lies in the flock, not in the content.
  struct stat st {};
  ASSERT_EQ(::lstat(joinPath(root_, ".store-ownership.lock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child has to leave through `_exit`; returning would run the rest of the test program and
  // the fixture's clean-up a second time. It exits with 0 for the busy refusal alone.
  if (child == 0) {
    int code = 3;
    try {
      StoreOwnershipLock second(FileURL::directory(root_), noOtherWriter);
      code = 1;
    } catch (const ModelInstallationLockError& error) {
      code = error.kind() == ModelInstallationLockError::Kind::busy ? 0 : 2;
    } catch (...) {
      code = 2;
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the child took the lock; 2: it failed otherwise";

  // The first holder is unaffected by the refused attempt and the child's exit.
  expectBusy(root_);
  // Only now is the flock free; the next constructor would throw if the first object had kept it.
  lock.reset();
  StoreOwnershipLock after(FileURL::directory(root_), noOtherWriter);
}

TEST_F(StoreOwnershipLockTest, AnotherRunningCopyIsAnOlderWriterAndLeavesTheLockFree) {
  try {
    // Nobody else holds the file here, so this refusal can come from the check alone.
    StoreOwnershipLock lock(FileURL::directory(root_), [] { return true; });
    FAIL() << "another running copy must be refused";
  } catch (const StoreOwnershipLock::OwnershipError& error) {
    EXPECT_EQ(error.kind(), StoreOwnershipLock::OwnershipError::Kind::olderWriter);
  }
  // A third copy can take it right after; the file left behind is reused.
  StoreOwnershipLock third(FileURL::directory(root_), noOtherWriter);
  EXPECT_TRUE(pathExists(joinPath(root_, ".store-ownership.lock")));
}

TEST_F(StoreOwnershipLockTest, ASymbolicLinkAtTheLockPathIsNotFollowed) {
  createDirectories(root_);
  std::string target = joinPath(dir_.path(), "elsewhere");
  // The link dangles: its target does not exist yet.
  ASSERT_EQ(::symlink(target.c_str(), joinPath(root_, ".store-ownership.lock").c_str()), 0);
  try {
    StoreOwnershipLock lock(FileURL::directory(root_), noOtherWriter);
    FAIL() << "the link must not be followed";
  } catch (const ModelInstallationLockError& error) {
    EXPECT_EQ(error.kind(), ModelInstallationLockError::Kind::fileSystem);
    EXPECT_EQ(error.operation(), "open-lock");
    // This is what `open` reports for a link when told not to follow it.
    EXPECT_EQ(error.errnoValue(), ELOOP);
  }
  // An open that followed the link and created the file would have left it here.
  EXPECT_FALSE(pathExists(target));
}

TEST_F(StoreOwnershipLockTest, ARootReachedThroughALinkLocksTheTarget) {
  std::string real = joinPath(dir_.path(), "real");
  createDirectories(real);
  std::string link = joinPath(dir_.path(), "link");
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);

  StoreOwnershipLock lock(FileURL::directory(link + "/./"), noOtherWriter);
  // Both the link and the trailing "/./" are gone from the path, which names the file in the real
  // directory.
  EXPECT_EQ(lock.lockFilePath(), FileURL::file(joinPath(real, ".store-ownership.lock")));
  expectBusy(real);
}

TEST_F(StoreOwnershipLockTest, AFileInPlaceOfTheRootFailsWithTheDirectoryError) {
  createDirectories(dir_.path());
  std::string file = joinPath(dir_.path(), "file");
  std::ofstream(file) << "x";
  // A regular file stands where a parent directory is needed, so the attempt ends before there is
  // a lock file to open.
  EXPECT_THROW({ StoreOwnershipLock lock(FileURL::directory(joinPath(file, "Korvello")), noOtherWriter); }, FileError);
}

TEST_F(StoreOwnershipLockTest, ARunningCopyWithoutTheLockDoesNotMakeTheHolderRefuse) {
  // This child only stays alive; it never takes the lock.
  WaitingChild refused([] { return true; });
  // The production check: the copy above runs this very program.
  StoreOwnershipLock lock(FileURL::directory(root_));
  EXPECT_EQ(lock.lockFilePath(), FileURL::file(joinPath(root_, ".store-ownership.lock")));
}

TEST_F(StoreOwnershipLockTest, ACopyHoldingALockFileDeletedSinceIsAnOlderWriter) {
  WaitingChild writer(holdingTheLock());
  const std::string lockPath = joinPath(root_, ".store-ownership.lock");
  // The child's flock stays on the file that has just lost its name, and the next open creates a
  // different file under the same path.
  ASSERT_EQ(::unlink(lockPath.c_str()), 0);
  // A new lock file takes the flock at once; only the check sees the writer.
  EXPECT_THROW({ StoreOwnershipLock lock(FileURL::directory(root_)); }, StoreOwnershipLock::OwnershipError);
  // The path was unlinked above, so this is the file the refused attempt created.
  EXPECT_TRUE(pathExists(lockPath)) << "the lock file is never removed";
}

TEST_F(StoreOwnershipLockTest, ARefusedStartFindsTheProcessThatHoldsTheLock) {
  const std::string lockPath = joinPath(root_, ".store-ownership.lock");
  EXPECT_EQ(StoreOwnershipLock::lockHolder(FileURL::file(lockPath)), std::nullopt) << "nobody holds it";
  {
    // The block ends this process's hold before the child starts, which could not take the lock
    // otherwise.
    StoreOwnershipLock own(FileURL::directory(root_), noOtherWriter);
    EXPECT_EQ(StoreOwnershipLock::lockHolder(FileURL::file(lockPath)), std::nullopt) << "this process does not count";
  }
  WaitingChild writer(holdingTheLock());
  expectBusy(root_);
  const std::optional<RunningProcess> holder = StoreOwnershipLock::lockHolder(FileURL::file(lockPath));
  ASSERT_TRUE(holder.has_value());
  EXPECT_EQ(holder->pid, writer.pid());
  EXPECT_EQ(holder->executablePath, currentExecutablePath());
}

TEST(StoreOwnershipLockInstancesTest, CountsOnlyOtherLiveCopiesOfTheSameProgramThatHoldTheLock) {
  const pid_t self = 100;
  struct Case {
    const char* name;
    std::vector<RunningProcess> processes;
    std::vector<pid_t> holders;
    bool expected;
  };
  // Pid 100 stands for this process. The name must equal the last path component exactly:
  // "/opt/old/korvello" counts in spite of its directory, "/usr/bin/korvello-helper" does not. In
  // the case with pids 7 and 8, the search must go on past the terminated 7 to find the live 8.
  std::vector<Case> cases = {
      {"empty", {}, {}, false},
      {"only itself", {{self, "/usr/bin/korvello", false}}, {self}, false},
      {"another copy holding the lock", {{self, "/usr/bin/korvello", false}, {7, "/opt/old/korvello", false}}, {7},
       true},
      {"another copy without the lock", {{self, "/usr/bin/korvello", false}, {7, "/usr/bin/korvello", false}}, {},
       false},
      {"terminated holder", {{7, "/usr/bin/korvello", true}}, {7}, false},
      {"terminated then live holder", {{7, "/usr/bin/korvello", true}, {8, "/usr/bin/korvello", false}}, {7, 8},
       true},
      {"other program holding the lock", {{7, "/usr/bin/korvello-helper", false}, {8, "/usr/bin/other", false}},
       {7, 8}, false},
  };
  for (const auto& c : cases) {
    auto holds = [&c](pid_t pid) { return std::find(c.holders.begin(), c.holders.end(), pid) != c.holders.end(); };
    EXPECT_EQ(StoreOwnershipLock::isAnotherInstanceRunning(c.processes, self, "korvello", holds), c.expected)
        << c.name;
  }
}

}  // namespace
}  // namespace korvello
