/*
 * Holds the parts of one running recording and lets callers wait for its transition to end.
 * Whoever ends a transition has to clear isTransitioning and then resume the waiters, or they stay
 * suspended.
 */
#include "recording/session/active_recording_runtime.h"

#include <utility>

#include "records/record.h"

namespace korvello {

ActiveRecordingRuntime::ActiveRecordingRuntime(std::shared_ptr<Record> record, RecordingRuntimeToken runtimeToken,
                                               AudioRecordingEngineID engineID,
                                               std::shared_ptr<AudioRecordingRuntime> engine,
                                               MicrophoneSelection microphoneSelection,
                                               std::shared_ptr<RecordingAudioLevelMeter> audioLevelMeter,
                                               FileURL stagingAudioURL,
                                               std::shared_ptr<ProgressiveAudioFeed> progressiveAudioFeed)
    : record(std::move(record)), runtimeToken(runtimeToken), engineID(engineID), engine(std::move(engine)),
      microphoneSelection(std::move(microphoneSelection)), audioLevelMeter(std::move(audioLevelMeter)),
      stagingAudioURL(std::move(stagingAudioURL)), progressiveAudioFeed(std::move(progressiveAudioFeed)) {}

Task<void> ActiveRecordingRuntime::waitForTransitionCompletion() {
  // Without a transition nobody would resume the caller, so it returns at once.
  if (!isTransitioning) co_return;
  co_await withCheckedContinuation<void>(
      [this](CheckedContinuation<void> continuation) { transitionCompletionContinuations_.push_back(continuation); });
}

void ActiveRecordingRuntime::resumeTransitionWaiters() {
  // The list is emptied before anyone is resumed. A waiter that waits again joins the new list, so
  // it neither disturbs this loop nor is resumed twice.
  std::vector<CheckedContinuation<void>> waiters = std::exchange(transitionCompletionContinuations_, {});
  for (CheckedContinuation<void>& waiter : waiters) waiter.resume();
}

}  // namespace korvello
