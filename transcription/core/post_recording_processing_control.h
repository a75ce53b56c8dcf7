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
  void setDeferred(bool deferred) {
    std::lock_guard guard(lock_);
    isDeferred_ = deferred;
  }

private:
  UnfairLock lock_;
  // Guarded by lock_.
  bool isDeferred_ = false;
  std::function<void()> wake_;
};

}  // namespace korvello
