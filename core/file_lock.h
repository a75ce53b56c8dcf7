// `ScopedFileLock`: an advisory lock that owns its descriptor and says which
// kind it is. Failures throw `FileError`. An object is used by one thread at
// a time.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/unique_fd.h"

namespace korvello {

// A scoped advisory lock. `flock` locks belong to the open file description and
// exclude other descriptors in the same process too; `fcntl` locks are per
// process and drop when ANY descriptor of the file in the process closes.
class ScopedFileLock {
public:
  enum class Kind { flock, fcntl };
  enum class Mode { shared, exclusive };

  ScopedFileLock() = default;
  ~ScopedFileLock() { unlock(); }
  ScopedFileLock(ScopedFileLock&& other) noexcept;
  ScopedFileLock& operator=(ScopedFileLock&& other) noexcept;

  // Takes the lock on an open descriptor that the lock then owns. Returns
  // nullopt when `nonBlocking` and the lock is held elsewhere.
  static std::optional<ScopedFileLock> lock(UniqueFd fd, Kind kind, Mode mode, bool nonBlocking,
                                            const std::string& pathForErrors);
  // A `flock` that waits at most `timeout`, polling with short growing pauses
  // (flock has no timed form). Returns nullopt when the lock is still held
  // elsewhere at the deadline; the descriptor is closed then, so a waiter that
  // gives up holds nothing.
  static std::optional<ScopedFileLock> lockWithin(UniqueFd fd, Mode mode, std::chrono::milliseconds timeout,
                                                  const std::string& pathForErrors);

  Kind kind() const { return kind_; }
  int fd() const { return fd_.get(); }
  bool held() const { return fd_.valid(); }
  void unlock();

private:
  UniqueFd fd_;
  Kind kind_ = Kind::flock;
};

// The polling `flock` of `lockWithin` on a descriptor the caller keeps: false
// when the lock is still held elsewhere at the deadline (zero: after one try).
bool flockWithin(int fd, ScopedFileLock::Mode mode, std::chrono::milliseconds timeout,
                 const std::string& pathForErrors);

}  // namespace korvello
