/*
 * Passes one job snapshot from whoever finishes the recording to a single waiting coroutine.
 * Marking ready or failed settles the state once and resumes a registered waiter; a later wait is
 * answered from the stored state. Deferring resumes the waiter but leaves the state as it was, so
 * the same hand-off can be waited on again. Each method first hops to the actor's executor, which
 * keeps state, snapshot and waiter consistent without a lock of their own.
 */
#include "transcription/postrecording/progressive_recording_handoff.h"

#include "core/concurrency/cancellation.h"
#include "domain/transcription/full_audio_progressive_recognition_error.h"
#include "transcription/core/post_recording_processing_deferred.h"

namespace korvello {

Task<void> ProgressiveRecordingHandoff::markReady(PostRecordingJobSnapshot snapshot) {
  co_await hopTo(executor());
  if (state_ != State::waiting) co_return;
  state_ = State::ready;
  snapshot_ = std::move(snapshot);
  if (waiter_) {
    // The slot is emptied before resuming, so no later call can resume this continuation a second
    // time and a new wait finds the slot free.
    Waiter waiter = *waiter_;
    waiter_.reset();
    // Passes a copy; the stored snapshot stays to answer later waits.
    waiter.resume(PostRecordingJobSnapshot(*snapshot_));
  }
}

Task<void> ProgressiveRecordingHandoff::markFailed() {
  co_await hopTo(executor());
  if (state_ != State::waiting) co_return;
  state_ = State::failed;
  if (waiter_) {
    Waiter waiter = *waiter_;
    waiter_.reset();
    waiter.resumeThrowing(std::make_exception_ptr(CancellationError()));
  }
}

Task<void> ProgressiveRecordingHandoff::deferWaiter() {
  co_await hopTo(executor());
  // Needs no state check: settling the state already empties the slot, so this does nothing
  // afterwards.
  if (!waiter_) co_return;
  Waiter waiter = *waiter_;
  waiter_.reset();
  waiter.resumeThrowing(std::make_exception_ptr(PostRecordingProcessingDeferred()));
}

Task<PostRecordingJobSnapshot> ProgressiveRecordingHandoff::waitForReady(
    std::shared_ptr<PostRecordingProcessingControl> control) {
  co_await hopTo(executor());
  // Tested before the state, so a deferred control gets the deferral even when a snapshot is ready
  // or the hand-off has failed.
  if (control && control->isDeferred()) {
    // Coroutine rule: named await.
    PostRecordingProcessingDeferred deferred;
    throw deferred;
  }
  if (state_ == State::failed) {
    CancellationError cancelled;
    throw cancelled;
  }
  if (state_ == State::ready) co_return *snapshot_;
  // Only the newcomer is turned away; the registered waiter keeps its place.
  if (waiter_) {
    FullAudioProgressiveRecognitionError busy = FullAudioProgressiveRecognitionError::invalidState();
    throw busy;
  }
  if (beforeRegistration_) beforeRegistration_();
  // The flag is read again under the control's lock while registering: a
  // deferral set since the entry check is seen here, or the job queue's
  // `deferWaiter()` finds the registered waiter.
  auto registration = [this, control](Waiter waiter) {
    auto registerWaiter = [&](bool deferred) {
      if (deferred) {
        // Resumed without being stored, so no waiter remains for a later mark to find.
        waiter.resumeThrowing(std::make_exception_ptr(PostRecordingProcessingDeferred()));
      } else {
        waiter_ = waiter;
      }
    };
    if (control) {
      control->withLock([&](bool& isDeferred, auto&) { registerWaiter(isDeferred); });
    } else {
      registerWaiter(false);
    }
  };
  // Coroutine rule: named await.
  auto waiting = withCheckedThrowingContinuation<PostRecordingJobSnapshot>(std::move(registration));
  PostRecordingJobSnapshot result = co_await waiting;
  co_return result;
}

Task<ProgressiveRecordingHandoff::State> ProgressiveRecordingHandoff::state() {
  co_await hopTo(executor());
  co_return state_;
}

Task<bool> ProgressiveRecordingHandoff::hasWaiterForTesting() {
  co_await hopTo(executor());
  co_return waiter_.has_value();
}

}  // namespace korvello
