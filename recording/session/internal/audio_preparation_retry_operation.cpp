/*
 * Lets several callers await one retry: the first result is stored for late callers and handed to
 * those already waiting.
 */
#include "recording/session/internal/audio_preparation_retry_operation.h"

#include <utility>

namespace korvello {

Task<RecordingSessionStopResult> AudioPreparationRetryOperation::waitForResult() {
  if (result_) co_return *result_;
  co_return co_await withCheckedContinuation<RecordingSessionStopResult>(
      [this](CheckedContinuation<RecordingSessionStopResult> continuation) { waiters_.push_back(continuation); });
}

void AudioPreparationRetryOperation::finish(const RecordingSessionStopResult& result) {
  if (result_) return;
  result_ = result;
  // The list is taken out first, so a resumed caller cannot change it during the loop.
  std::vector<CheckedContinuation<RecordingSessionStopResult>> waiters = std::exchange(waiters_, {});
  for (auto& waiter : waiters) waiter.resume(result);
}

}  // namespace korvello
