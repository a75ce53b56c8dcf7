/*
 * Forks a child and steers it through two pipes: one carries a single byte back to say whether
 * prepare worked, the other keeps the child waiting until the parent closes its end.
 */
#include "core/testing/waiting_child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

namespace korvello::testing {

WaitingChild::WaitingChild(const std::function<bool()>& prepare) {
  int ready[2];
  int release[2];
  if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe for the child";
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    const char status = prepare() ? 'y' : 'n';
    (void)!::write(ready[1], &status, 1);
    char ignored;
    (void)!::read(release[0], &ignored, 1);  // until the parent closes its end
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  release_ = release[1];
  char status = 'n';
  // The parent has closed its own write end, so a child that dies early gives end of file, a read
  // of 0, instead of blocking.
  EXPECT_EQ(::read(ready[0], &status, 1), 1) << "the child ended before it was ready";
  EXPECT_EQ(status, 'y') << "the child could not prepare";
  ::close(ready[0]);
}

WaitingChild::~WaitingChild() {
  // Closing comes first: it ends the child's read, and without it waitpid would wait forever.
  if (release_ >= 0) ::close(release_);
  if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
}

std::function<bool()> takingFileLock(std::string path, int operation) {
  return [path = std::move(path), operation] {
    // Left open on purpose: the lock lasts as long as the descriptor, here until the child exits.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    return fd >= 0 && ::flock(fd, operation) == 0;
  };
}

}  // namespace korvello::testing
