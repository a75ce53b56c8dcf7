// Test hooks of a recording session that run what a test sets, each absent
// one doing nothing. Main actor only.
#pragma once

#include <functional>

#include "recording/session/recording_session_test_hooks.h"

namespace korvello::testing {

class ScriptedRecordingSessionTestHooks final : public RecordingSessionTestHooks {
public:
  Task<void> beforeSystemAudioInterruptionHandling() override;
  Task<void> beforeMicrophoneInterruptionHandling() override;
  void systemAudioInterruptionHandled() override;
  void microphoneInterruptionHandled() override;
  Task<void> afterFinishedAudioPublish() override;
  Task<void> beforePersistedAudioPreparationSourceOpen() override;

  std::function<Task<void>()> beforeSystemAudio;
  std::function<Task<void>()> beforeMicrophone;
  std::function<void()> onSystemAudioHandled;
  std::function<void()> onMicrophoneHandled;
  std::function<Task<void>()> afterPublish;
  std::function<Task<void>()> beforeSourceOpen;
};

}  // namespace korvello::testing
