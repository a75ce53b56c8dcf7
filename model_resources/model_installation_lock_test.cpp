/*
 * Exercises the lock on real files in a scratch directory, all within one process. That works
 * because flock ties a lock to the open file description, so a second open of the same path
 * competes with the first. The tests cover exclusion and release, the closing of the descriptor,
 * and paths that are links, pipes or directories.
 */
#include "model_resources/model_installation_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "core/posix_file.h"

namespace korvello {
namespace {

class ModelInstallationLockTest : public ::testing::Test {
protected:
  // Declared before the lock path, which is built from it.
  PrivateScratchDirectory dir_ = PrivateScratchDirectory::create("korvello-lock-test");
  std::string lockPath_ = joinPath(dir_.path(), "install.lock");
};

TEST_F(ModelInstallationLockTest, ExcludesASecondHolderUntilReleased) {
  auto first = ModelInstallationLock::acquire(lockPath_);
  struct stat st {};
  ASSERT_EQ(::lstat(lockPath_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // No permission bit for group or others may be set on the created file.
  EXPECT_EQ(st.st_mode & 0077, 0u);

  try {
    ModelInstallationLock::acquire(lockPath_);
    FAIL() << "a second acquisition must be refused";
  } catch (const ModelInstallationLockError& error) {
    EXPECT_EQ(error.kind(), ModelInstallationLockError::Kind::busy);
  }

  first->release();
  EXPECT_TRUE(first->isClosed());
  first->release();  // a second release does nothing
  auto second = ModelInstallationLock::acquire(lockPath_);
  EXPECT_FALSE(second->isClosed());
  // Here the destructor gives up the lock, where the first holder used an explicit release; the
  // next acquisition proves that it did.
  second.reset();
  EXPECT_NE(ModelInstallationLock::acquire(lockPath_), nullptr);
}

TEST_F(ModelInstallationLockTest, ReleaseClosesTheDescriptorExactlyOnce) {
  auto lock = ModelInstallationLock::acquire(lockPath_);
  int descriptor = lock->descriptor();
  ASSERT_GE(descriptor, 0);
  lock->release();
  // F_GETFD fails on a number that isn't open, which shows the descriptor was closed and not
  // merely unlocked.
  EXPECT_EQ(::fcntl(descriptor, F_GETFD), -1);
  EXPECT_EQ(lock->descriptor(), -1);

  // The number is free again and may be reused: neither a second release
  // nor the destruction may close what now holds it.
  UniqueFd reused = openFile(joinPath(dir_.path(), "other"), O_RDWR | O_CREAT, 0600);
  lock->release();
  lock.reset();
  EXPECT_NE(::fcntl(reused.get(), F_GETFD), -1);
}

TEST_F(ModelInstallationLockTest, RefusesLockPathsThatAreNotPlainFiles) {
  std::string target = joinPath(dir_.path(), "target");
  // The link's target doesn't exist, so following it with O_CREAT would create the file; the check
  // after the catch rules that out.
  ASSERT_EQ(::symlink(target.c_str(), lockPath_.c_str()), 0);
  try {
    ModelInstallationLock::acquire(lockPath_);
    FAIL() << "a symbolic link must not be followed";
  } catch (const ModelInstallationLockError& error) {
    EXPECT_EQ(error.kind(), ModelInstallationLockError::Kind::fileSystem);
    EXPECT_EQ(error.operation(), "open-lock");
    EXPECT_EQ(error.path(), lockPath_);
    EXPECT_EQ(error.errnoValue(), ELOOP);
  }
  EXPECT_FALSE(pathExists(target));

  // Unlike the link, a pipe can be opened for reading and writing, so it is the file type check
  // that turns it away.
  std::string fifo = joinPath(dir_.path(), "fifo.lock");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  try {
    ModelInstallationLock::acquire(fifo);
    FAIL() << "a named pipe is not a lock file";
  } catch (const ModelInstallationLockError& error) {
    EXPECT_EQ(error.kind(), ModelInstallationLockError::Kind::invalidLockFile);
  }

  // A directory can't be opened for writing, so it fails in the open step and is reported as a
  // file-system error, not as an invalid lock file.
  std::string directory = joinPath(dir_.path(), "dir.lock");
  createDirectories(directory);
  try {
    ModelInstallationLock::acquire(directory);
    FAIL() << "a directory is not a lock file";
  } catch (const ModelInstallationLockError& error) {
    EXPECT_EQ(error.kind(), ModelInstallationLockError::Kind::fileSystem);
    EXPECT_EQ(error.operation(), "open-lock");
  }
}

}  // namespace
}  // namespace korvello
