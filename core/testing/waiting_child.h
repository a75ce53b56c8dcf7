// A forked copy of the test program that prepares something (takes a lock,
// opens a file), reports whether that worked and then waits, holding it,
// until the object ends. Lets a test meet a holder in another process, where
// per-process locks such as flock and fcntl locks tell the two apart.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace korvello::testing {

class WaitingChild {
public:
  // `prepare` runs in the child and returns whether it succeeded; a failure
  // is a test failure in the parent.
  explicit WaitingChild(const std::function<bool()>& prepare);
  ~WaitingChild();
  WaitingChild(const WaitingChild&) = delete;
  WaitingChild& operator=(const WaitingChild&) = delete;

  pid_t pid() const { return pid_; }

private:
  pid_t pid_ = -1;
  int release_ = -1;
};

// What a child does to hold flock(`operation`) on `path`, created 0600 when
// missing: `WaitingChild holder(takingFileLock(path, LOCK_EX));`.
std::function<bool()> takingFileLock(std::string path, int operation);

}  // namespace korvello::testing
