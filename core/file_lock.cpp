/*
 * Takes advisory locks through `flock` or `fcntl` and keeps the descriptor inside the lock object.
 * A successful `lock` or `lockWithin` moves the descriptor into the result; after a failed attempt
 * the parameter closes it. The timed form relies on a polling loop that also serves callers
 * keeping their own descriptor.
 */
#include "core/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "core/file_error.h"

namespace korvello {

ScopedFileLock::ScopedFileLock(ScopedFileLock&& other) noexcept
    : fd_(std::move(other.fd_)), kind_(other.kind_) {}

ScopedFileLock& ScopedFileLock::operator=(ScopedFileLock&& other) noexcept {
  // Without this check a self-move would drop the lock.
  if (this != &other) {
    unlock();
    fd_ = std::move(other.fd_);
    kind_ = other.kind_;
  }
  return *this;
}

std::optional<ScopedFileLock> ScopedFileLock::lock(UniqueFd fd, Kind kind, Mode mode, bool nonBlocking,
                                                   const std::string& pathForErrors) {
  int rc;
  if (kind == Kind::flock) {
    int op = (mode == Mode::shared ? LOCK_SH : LOCK_EX) | (nonBlocking ? LOCK_NB : 0);
    do {
      rc = ::flock(fd.get(), op);
    } while (rc != 0 && errno == EINTR);
  } else {
    // Zero start and length cover the whole file, however far it grows.
    struct flock fl {};
    fl.l_type = mode == Mode::shared ? F_RDLCK : F_WRLCK;
    fl.l_whence = SEEK_SET;
    do {
      rc = ::fcntl(fd.get(), nonBlocking ? F_SETLK : F_SETLKW, &fl);
    } while (rc != 0 && errno == EINTR);
  }
  if (rc != 0) {
    // `flock` reports a held lock as EWOULDBLOCK, `fcntl` as EACCES or EAGAIN.
    if (nonBlocking && (errno == EWOULDBLOCK || errno == EAGAIN || errno == EACCES)) return std::nullopt;
    throwFileError(kind == Kind::flock ? "flock" : "fcntl", pathForErrors, errno);
  }
  ScopedFileLock lock;
  lock.fd_ = std::move(fd);
  lock.kind_ = kind;
  return lock;
}

std::optional<ScopedFileLock> ScopedFileLock::lockWithin(UniqueFd fd, Mode mode, std::chrono::milliseconds timeout,
                                                         const std::string& pathForErrors) {
  if (!flockWithin(fd.get(), mode, timeout, pathForErrors)) return std::nullopt;
  ScopedFileLock lock;
  lock.fd_ = std::move(fd);
  lock.kind_ = Kind::flock;
  return lock;
}

bool flockWithin(int fd, ScopedFileLock::Mode mode, std::chrono::milliseconds timeout,
                 const std::string& pathForErrors) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + timeout;
  std::chrono::milliseconds pause{1};
  const int op = (mode == ScopedFileLock::Mode::shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  for (;;) {
    // Tried before the clock is read, so a zero timeout gets one attempt and a lock freed during
    // the last pause is still caught.
    if (::flock(fd, op) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) throwFileError("flock", pathForErrors, errno);
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    // With 10 ms the pauses are about 1, 2 and 4, then 3 instead of 8, cut at the deadline; longer
    // waits level off at 50.
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds{50});
  }
}

// Unlocks explicitly, because a duplicate of the descriptor, as after a fork, would keep a `flock`
// alive past the close. A second call does nothing.
void ScopedFileLock::unlock() {
  if (!fd_.valid()) return;
  if (kind_ == Kind::flock) {
    ::flock(fd_.get(), LOCK_UN);
  } else {
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    ::fcntl(fd_.get(), F_SETLK, &fl);
  }
  fd_.reset();
}

}  // namespace korvello
