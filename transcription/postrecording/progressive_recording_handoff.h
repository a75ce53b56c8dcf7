// `ProgressiveRecordingHandoff`: where a progressive job's processor waits for
// the finished recording's job snapshot. The job queue marks it ready (or
// failed) when the recording stops and wakes its waiter when it defers the job.
//
// Actor: every member runs on its executor. At most one waiter; it is resumed
// exactly once. The control's lock is taken after the actor's isolation, only
// to read the deferral flag together with the waiter's registration.
// Ownership rule: held in a shared_ptr by the job and the processor's tasks.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "core/concurrency/actor.h"
#include "core/concurrency/checked_continuation.h"
#include "core/concurrency/task.h"
#include "transcription/core/post_recording_processing_control.h"
#include "transcription/core/post_recording_job_snapshot.h"

namespace korvello {

class ProgressiveRecordingHandoff final : public Actor {
public:
  enum class State { waiting, ready, failed };

  // Ignored unless still waiting; a waiter receives the snapshot.
  Task<void> markReady(PostRecordingJobSnapshot snapshot);
  // Ignored unless still waiting; a waiter receives a cancellation.
  Task<void> markFailed();
  // Resumes a waiter with `PostRecordingProcessingDeferred`; the state stays.
  Task<void> deferWaiter();
  // The snapshot once ready; throws `PostRecordingProcessingDeferred` for a
  // deferred control, `CancellationError` once failed and
  // `FullAudioProgressiveRecognitionError::invalidState` for a second waiter.
  Task<PostRecordingJobSnapshot> waitForReady(std::shared_ptr<PostRecordingProcessingControl> control);

  Task<State> state();
  Task<bool> hasWaiterForTesting();
  // Runs between the entry check and the waiter's registration.
  void setBeforeRegistrationForTesting(std::function<void()> hook) { beforeRegistration_ = std::move(hook); }

private:
  using Waiter = CheckedContinuation<PostRecordingJobSnapshot>;

  // Actor state: touched only on executor().
  State state_ = State::waiting;
  std::optional<PostRecordingJobSnapshot> snapshot_;
  std::optional<Waiter> waiter_;
  std::function<void()> beforeRegistration_;
};

}  // namespace korvello
