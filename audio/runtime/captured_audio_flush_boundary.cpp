/*
 * Lets tasks wait for a one-time completion: `wait` parks its continuation or resumes it at once,
 * and `complete` releases the parked ones.
 */
#include "audio/runtime/captured_audio_flush_boundary.h"

#include <utility>

namespace korvello {

Task<void> CapturedAudioFlushBoundary::wait() {
  co_await withCheckedContinuation<void>([this](CheckedContinuation<void> continuation) {
    std::unique_lock lock(lock_);
    // The check and the push share one lock hold, so a concurrent `complete` can't miss this
    // waiter.
    if (!isCompleted_) {
      waiters_.push_back(std::move(continuation));
      return;
    }
    lock.unlock();
    continuation.resume();
  });
}

void CapturedAudioFlushBoundary::complete() {
  std::vector<CheckedContinuation<void>> waiters;
  {
    std::lock_guard lock(lock_);
    if (isCompleted_) return;
    isCompleted_ = true;
    // Taken out under the lock, so that the resumes run without it.
    waiters.swap(waiters_);
  }
  for (CheckedContinuation<void>& waiter : waiters) waiter.resume();
}

bool CapturedAudioFlushBoundary::isCompleted() const {
  std::lock_guard lock(lock_);
  return isCompleted_;
}

}  // namespace korvello
