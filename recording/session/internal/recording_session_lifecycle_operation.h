// `RecordingSessionLifecycleOperation`: the identity of one start attempt or
// one stop of a session, with the runtime a start builds, its cancellation
// request, a runtime failure reported while the session was starting, and
// the waiters of its completion.
//
// Main actor only. Ownership rule: the controller's slots and the running
// start or stop share it; waiters are resumed exactly once, in the order
// they began waiting.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "audio/capture/audio_recording_failure.h"
#include "audio/runtime/recording_runtime_token.h"
#include "core/concurrency/checked_continuation.h"
#include "core/concurrency/task.h"
#include "core/uuid.h"
#include "recording/values/recording_session_values.h"

namespace korvello {

class ActiveRecordingRuntime;

class RecordingSessionLifecycleOperation final {
public:
  // Runs at most once, when a cancellation is requested while cancellation
  // is enabled.
  using CancellationHandler = std::function<void()>;

  RecordingSessionLifecycleOperation(Uuid recordID, RecordingRuntimeToken runtimeToken,
                                     CancellationHandler cancellationHandler = {});
  RecordingSessionLifecycleOperation(const RecordingSessionLifecycleOperation&) = delete;
  RecordingSessionLifecycleOperation& operator=(const RecordingSessionLifecycleOperation&) = delete;

  const Uuid recordID;
  const RecordingRuntimeToken runtimeToken;
  // The runtime object a start builds (start operations only).
  std::shared_ptr<ActiveRecordingRuntime> startingRuntime;
  bool didBeginStart = false;  // a second start of this reservation is refused
  // The start is ending with a failure: no stop is accepted and no fatal
  // error recorded any more.
  bool isFinishingStart = false;

  bool isCancelled() const { return isCancelled_; }
  bool isCancellationEnabled() const { return isCancellationEnabled_; }
  bool didRequestCancellation() const { return didRequestCancellation_; }
  const std::optional<RecordingSessionStopResult>& stopResult() const { return stopResult_; }
  const std::optional<AudioRecordingFailure>& sharedFatalError() const { return sharedFatalError_; }
  bool isCompleted() const { return isCompleted_; }

  // Keeps the first failure of a starting session; false (and nothing
  // changes) once one is kept, the start is finishing or the operation
  // completed.
  bool recordSharedFatalError(const AudioRecordingFailure& failure);
  void cancel();
  void enableCancellation();
  // The first call completes and resumes the waiters; later calls do nothing.
  void complete(std::optional<RecordingSessionStopResult> stopResult);
  Task<void> waitForCompletion();

private:
  void requestCancellation();

  const CancellationHandler cancellationHandler_;
  bool isCancelled_ = false;
  bool isCancellationEnabled_ = false;
  bool didRequestCancellation_ = false;
  std::optional<RecordingSessionStopResult> stopResult_;
  std::optional<AudioRecordingFailure> sharedFatalError_;
  bool isCompleted_ = false;
  std::vector<CheckedContinuation<void>> completionContinuations_;
};

}  // namespace korvello
