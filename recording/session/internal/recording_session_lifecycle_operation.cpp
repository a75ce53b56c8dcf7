/*
 * Tracks the cancellation and completion of one operation with flags that are set once and not
 * cleared. Cancelling and enabling cancellation may come in either order, and whichever comes
 * second fires the handler. Completing stores the result and wakes the waiters; a wait begun later
 * returns at once.
 */
#include "recording/session/internal/recording_session_lifecycle_operation.h"

#include <utility>

#include "recording/session/internal/active_recording_runtime.h"

namespace korvello {

RecordingSessionLifecycleOperation::RecordingSessionLifecycleOperation(Uuid recordID,
                                                                       RecordingRuntimeToken runtimeToken,
                                                                       CancellationHandler cancellationHandler)
    : recordID(recordID), runtimeToken(runtimeToken), cancellationHandler_(std::move(cancellationHandler)) {}

bool RecordingSessionLifecycleOperation::recordSharedFatalError(const AudioRecordingFailure& failure) {
  if (sharedFatalError_ || isFinishingStart || isCompleted_) return false;
  sharedFatalError_ = failure;
  return true;
}

void RecordingSessionLifecycleOperation::cancel() {
  if (isCancelled_) return;
  isCancelled_ = true;
  if (isCancellationEnabled_) requestCancellation();
}

void RecordingSessionLifecycleOperation::enableCancellation() {
  isCancellationEnabled_ = true;
  if (isCancelled_) requestCancellation();
}

void RecordingSessionLifecycleOperation::requestCancellation() {
  if (didRequestCancellation_) return;
  // Set before the handler runs, so a handler that cancels or enables again does not start a
  // second run.
  didRequestCancellation_ = true;
  if (cancellationHandler_) cancellationHandler_();
}

void RecordingSessionLifecycleOperation::complete(std::optional<RecordingSessionStopResult> stopResult) {
  if (isCompleted_) return;
  isCompleted_ = true;
  stopResult_ = std::move(stopResult);
  // The flag and result are set and the list is moved out before the first resume, so a resumed
  // waiter finds the finished state and cannot alter the list being walked.
  std::vector<CheckedContinuation<void>> waiters = std::exchange(completionContinuations_, {});
  for (CheckedContinuation<void>& waiter : waiters) waiter.resume();
}

Task<void> RecordingSessionLifecycleOperation::waitForCompletion() {
  if (isCompleted_) co_return;
  co_await withCheckedContinuation<void>(
      [this](CheckedContinuation<void> continuation) { completionContinuations_.push_back(continuation); });
}

}  // namespace korvello
