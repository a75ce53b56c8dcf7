// `RecordingSessionTestHooks`: the points where a test holds a recording
// session's operation or learns that it got there: before and after an
// interruption of the system audio or the microphone is handled, after the
// finished audio is published, and before a persisted audio preparation
// opens its source. The application runs with `none()`, which does nothing.
//
// Main actor only; an async hook may hold the operation as long as it likes.
// Ownership rule: the session's dependencies share it.
#pragma once

#include <memory>

#include "core/concurrency/task.h"

namespace korvello {

class RecordingSessionTestHooks {
public:
  virtual ~RecordingSessionTestHooks() = default;

  static std::shared_ptr<RecordingSessionTestHooks> none();

  virtual Task<void> beforeSystemAudioInterruptionHandling() = 0;
  virtual Task<void> beforeMicrophoneInterruptionHandling() = 0;
  virtual void systemAudioInterruptionHandled() = 0;
  virtual void microphoneInterruptionHandled() = 0;
  virtual Task<void> afterFinishedAudioPublish() = 0;
  virtual Task<void> beforePersistedAudioPreparationSourceOpen() = 0;

protected:
  RecordingSessionTestHooks() = default;
  RecordingSessionTestHooks(const RecordingSessionTestHooks&) = default;
  RecordingSessionTestHooks& operator=(const RecordingSessionTestHooks&) = default;
};

}  // namespace korvello
