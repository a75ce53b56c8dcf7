/*
 * Exercises the file helpers against real files in scratch directories that are removed when a
 * test ends, and checks the logger through a capturing sink. The lock tests open the lock file
 * anew for each contender, because a flock belongs to the open file description: two opens
 * conflict even within one process, while a duplicated descriptor would share the lock. One test
 * sets a second process against the holder, another a second thread.
 */
#include "core/posix_file.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/file_error.h"
#include "core/log.h"
#include "core/testing/capturing_log_sink.h"

namespace korvello {
namespace {

TEST(PosixFile, WriteReadAndErrorsCarryContext) {
  auto dir = PrivateScratchDirectory::create("korvello-test");
  struct stat st {};
  ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions to compare.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  std::string path = joinPath(dir.path(), "a.txt");
  {
    // O_EXCL makes the open fail if the file is already there, so the text read back below can
    // only come from this write.
    UniqueFd fd = openFile(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
    writeAll(fd.get(), "hello", path);
    fsyncFd(fd.get(), path);
    fd.close(path);
  }
  EXPECT_EQ(readFileContents(path), "hello");
  try {
    // The kind, operation and path are checked because callers tell failures apart by them.
    readFileContents(joinPath(dir.path(), "missing"));
    FAIL();
  } catch (const FileError& e) {
    EXPECT_EQ(e.kind(), FileError::Kind::notFound);
    EXPECT_EQ(e.operation(), "open");
    EXPECT_NE(e.path().find("missing"), std::string::npos);
  }
  // A symbolic link is not followed.
  std::string link = joinPath(dir.path(), "link");
  ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
  try {
    readFileContents(link);
    FAIL();
  } catch (const FileError& e) {
    EXPECT_EQ(e.kind(), FileError::Kind::symbolicLink);
  }
  createDirectories(joinPath(dir.path(), "x/y/z"), 0700);
  EXPECT_TRUE(pathExists(joinPath(dir.path(), "x/y/z")));
  removeTree(joinPath(dir.path(), "x"));
  EXPECT_FALSE(pathExists(joinPath(dir.path(), "x")));
  // The path is copied before the move, since `dir` cannot be relied on to hold it afterwards. The
  // directory must go when the moved-to owner does.
  std::string kept = dir.path();
  { auto moved = std::move(dir); }
  EXPECT_FALSE(pathExists(kept));
}

TEST(PosixFile, PathPieces) {
  EXPECT_EQ(parentPath("/a/b/c"), "/a/b");
  EXPECT_EQ(parentPath("/a/b/"), "/a");
  // The only slash is the leading one, so the root is the parent and not an empty text.
  EXPECT_EQ(parentPath("/a"), "/");
  EXPECT_EQ(lastPathComponent("/a/b/c.md"), "c.md");
  EXPECT_EQ(joinPath("/a/", "b"), "/a/b");
}

TEST(PosixFile, ExclusiveFlockRefusesAnotherProcess) {
  auto dir = PrivateScratchDirectory::create("korvello-test");
  std::string path = joinPath(dir.path(), "lock");
  auto held = ScopedFileLock::lock(openFile(path, O_RDWR | O_CREAT, 0600), ScopedFileLock::Kind::flock,
                                   ScopedFileLock::Mode::exclusive, true, path);
  ASSERT_TRUE(held);
  pid_t child = fork();
  if (child == 0) {
    // The child opens the file itself; using the descriptor inherited from the parent would meet
    // no conflict.
    auto other = ScopedFileLock::lock(openFile(path, O_RDWR), ScopedFileLock::Kind::flock,
                                      ScopedFileLock::Mode::exclusive, true, path);
    // `_exit` skips the destructors, so the child does not remove the scratch directory the parent
    // is still using. Status 0 means the lock was refused, as it should be.
    _exit(other ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  held->unlock();
  auto again = ScopedFileLock::lock(openFile(path, O_RDWR), ScopedFileLock::Kind::flock,
                                    ScopedFileLock::Mode::exclusive, true, path);
  EXPECT_TRUE(again);
}

TEST(PosixFile, TimedFlockGivesUpAtTheDeadlineAndTakesAFreedLock) {
  auto dir = PrivateScratchDirectory::create("korvello-test");
  std::string path = joinPath(dir.path(), "lock");
  auto held = ScopedFileLock::lock(openFile(path, O_RDWR | O_CREAT, 0600), ScopedFileLock::Kind::flock,
                                   ScopedFileLock::Mode::exclusive, true, path);
  ASSERT_TRUE(held);
  const auto start = std::chrono::steady_clock::now();
  // Even a shared request must fail while an exclusive lock is held, and not before the 60 ms are
  // over.
  EXPECT_FALSE(ScopedFileLock::lockWithin(openFile(path, O_RDWR), ScopedFileLock::Mode::shared,
                                          std::chrono::milliseconds(60), path));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));

  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    held->unlock();
  });
  // The lock is freed after about 20 ms, far inside the 10 s allowed, so a slow machine does not
  // fail the test.
  auto taken = ScopedFileLock::lockWithin(openFile(path, O_RDWR), ScopedFileLock::Mode::exclusive,
                                          std::chrono::seconds(10), path);
  release.join();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->kind(), ScopedFileLock::Kind::flock);
}

TEST(PosixFile, RemoveOnExitUnlessDismissed) {
  auto dir = PrivateScratchDirectory::create("korvello-test");
  std::string a = joinPath(dir.path(), "a.tmp"), b = joinPath(dir.path(), "b.tmp");
  // The returned owner is a temporary, so each file is created and closed at once.
  openFile(a, O_WRONLY | O_CREAT, 0600);
  openFile(b, O_WRONLY | O_CREAT, 0600);
  { RemoveOnExit guard(a); }
  {
    RemoveOnExit guard(b);
    guard.dismiss();
  }
  EXPECT_FALSE(pathExists(a));
  EXPECT_TRUE(pathExists(b));
}

TEST(Logger, SinksSeeFormattedLinesAtOrAboveTheMinimum) {
  testing::CapturingLogSink sink;
  Logger log("com.korvello.Storage", "Test");
  log.error("failed step={} cause={}", "save", "disk");
  // The debug line must not reach the sink, which is why exactly one line is expected below.
  log.debug("hidden {}", 1);
  auto lines = sink.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, LogLevel::error);
  EXPECT_EQ(lines[0].subsystem, "com.korvello.Storage");
  EXPECT_EQ(lines[0].message, "failed step=save cause=disk");
  EXPECT_TRUE(sink.contains("cause=disk", LogLevel::error));
  // The text matches but the level does not, so the search must fail.
  EXPECT_FALSE(sink.contains("cause=disk", LogLevel::fault));
}

}  // namespace
}  // namespace korvello
