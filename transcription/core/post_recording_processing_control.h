// The per-job control of post-recording processing: whether processing is
// deferred (for power saving) and an optional wake callback, both guarded by
// `lock`. The job queue sets `isDeferred` under the lock and then tells the
// progressive audio feed; the feed reads the flag under the same lock, so a
// deferral is never missed between its check and a reader's registration.
//
// Thread rule: any thread, always under `lock`, held only to read or write
// the fields. Ownership rule: shared by the job queue and the job's tasks.
#pragma once

#include <functional>

#include "core/concurrency/unfair_lock.h"

namespace korvello {

class PostRecordingProcessingControl {
public:
  // Runs `fn(isDeferred, wake)` under the lock; `fn` must only copy or set fields.
  template <class Fn>
  auto withLock(Fn&& fn) {
    std::lock_guard guard(lock_);
    return fn(isDeferred_, wake_);
  }

  bool isDeferred() {
    std::lock_guard guard(lock_);
    return isDeferred_;
  }
  // Setting the flag calls an installed `wake` once, after the lock is
  // released: the closure may block or take other locks. Clearing calls nothing.
  void setDeferred(bool deferred) {
    std::function<void()> wake;
    {
      std::lock_guard guard(lock_);
      isDeferred_ = deferred;
      if (deferred) wake = wake_;
    }
    if (wake) wake();
  }

  // For a wait on something other than the feed or the hand-off: installs
  // `wake` and returns the flag read in the same critical section, so a
  // deferral set before the installation is seen here.
  bool installWake(std::function<void()> wake) {
    std::lock_guard guard(lock_);
    wake_ = std::move(wake);
    return isDeferred_;
  }
  void removeWake() {
    std::function<void()> removed;
    {
      std::lock_guard guard(lock_);
      removed.swap(wake_);
    }
  }

private:
  UnfairLock lock_;
  // Guarded by lock_.
  bool isDeferred_ = false;
  std::function<void()> wake_;
};

}  // namespace korvello
