/*
 * Serves as the sink of one recording run and passes on what the run delivers. Buffers go to the
 * level meter, level boundaries to the meter and then to the controller, and events straight to
 * the controller. The sink methods start free coroutines that carry copies of the pointers, the
 * record's ID and the run's token, so none of them needs the session once it has started. The
 * session also keeps the list of callers waiting for an input transition, which are woken
 * together.
 */
#include "recording/session/internal/active_recording_runtime.h"

#include <utility>

#include "audio/support/recording_audio_level_meter.h"
#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "records/record.h"
#include "recording/session/internal/recording_session_controller.h"
#include "recording/session/internal/recording_session_lifecycle_operation.h"

namespace korvello {
namespace {

// The sink's tasks are free coroutines over copies, so that the session may
// go while one of them still runs.
Task<void> measureCapturedBuffer(std::shared_ptr<RecordingAudioLevelMeter> meter, AudioInputSource source,
                                 CapturedAudioBuffer buffer) {
  co_await meter->record(std::move(buffer), source);
}

Task<void> passLevelBoundary(std::shared_ptr<RecordingAudioLevelMeter> meter,
                             std::weak_ptr<RecordingSessionController> controller, Uuid recordID,
                             RecordingRuntimeToken runtimeToken, AudioInputSource source) {
  // The meter is cleared first and even when the controller is gone. The test after it only spares
  // a useless hop to the main actor.
  co_await meter->clearLevel(source);
  if (controller.expired()) co_return;
  co_await hopTo(MainActor::executor());
  // The controller may go during the hop, so it is locked again here and held for the call.
  if (std::shared_ptr<RecordingSessionController> strong = controller.lock()) {
    strong->advanceAudioLevelBoundary(recordID, runtimeToken);
  }
}

Task<void> passRuntimeEvent(std::weak_ptr<RecordingSessionController> controller, Uuid recordID,
                            RecordingRuntimeToken runtimeToken, AudioRecordingEvent event) {
  co_await hopTo(MainActor::executor());
  // The strong reference stays in the coroutine's frame until the event is handled, so the
  // controller outlives the await.
  if (std::shared_ptr<RecordingSessionController> strong = controller.lock()) {
    co_await strong->handleRuntimeEvent(std::move(event), recordID, runtimeToken);
  }
}

}  // namespace

ActiveRecordingRuntime::ActiveRecordingRuntime(std::shared_ptr<Record> record, RecordingRuntimeToken runtimeToken,
                                               AudioRecordingEngineID engineID,
                                               std::shared_ptr<AudioRecordingRuntime> engine,
                                               MicrophoneSelection microphoneSelection,
                                               std::shared_ptr<RecordingAudioLevelMeter> audioLevelMeter,
                                               FileURL stagingAudioURL,
                                               std::shared_ptr<ProgressiveAudioFeed> progressiveAudioFeed,
                                               std::weak_ptr<RecordingSessionController> controller,
                                               std::weak_ptr<RecordingSessionLifecycleOperation> startOperation)
    : record(std::move(record)), runtimeToken(runtimeToken), engineID(engineID), engine(std::move(engine)),
      microphoneSelection(std::move(microphoneSelection)), audioLevelMeter(std::move(audioLevelMeter)),
      stagingAudioURL(std::move(stagingAudioURL)), progressiveAudioFeed(std::move(progressiveAudioFeed)),
      controller_(std::move(controller)), startOperation_(std::move(startOperation)) {}

Task<void> ActiveRecordingRuntime::waitForTransitionCompletion() {
  if (!isTransitioning) co_return;
  co_await withCheckedContinuation<void>(
      [this](CheckedContinuation<void> continuation) { transitionCompletionContinuations_.push_back(continuation); });
}

// This does not lower isTransitioning. The caller lowers it first, or a woken caller that asks
// again would queue once more.
void ActiveRecordingRuntime::resumeTransitionWaiters() {
  // The list is emptied before anyone is resumed. A waiter that begins waiting again from its
  // resumption lands in the new list, not in the one being walked.
  std::vector<CheckedContinuation<void>> waiters = std::exchange(transitionCompletionContinuations_, {});
  for (CheckedContinuation<void>& waiter : waiters) waiter.resume();
}

void ActiveRecordingRuntime::checkCancellation() {
  std::shared_ptr<RecordingSessionController> strong = controller_.lock();
  std::shared_ptr<RecordingSessionLifecycleOperation> starting = startOperation_.lock();
  // The interruption of the start is thrown ahead of the plain task cancellation. Once either
  // pointer has expired, only the task's own cancellation counts.
  if (strong && starting) strong->throwIfStartInterrupted(*starting);
  korvello::checkCancellation();
}

Task<void> ActiveRecordingRuntime::consume(AudioInputSource source, CapturedAudioBuffer buffer) {
  return measureCapturedBuffer(audioLevelMeter, source, std::move(buffer));
}

Task<void> ActiveRecordingRuntime::boundaryReached(AudioInputSource source) {
  return passLevelBoundary(audioLevelMeter, controller_, record->id(), runtimeToken, source);
}

Task<void> ActiveRecordingRuntime::report(AudioRecordingEvent event) {
  return passRuntimeEvent(controller_, record->id(), runtimeToken, std::move(event));
}

}  // namespace korvello
