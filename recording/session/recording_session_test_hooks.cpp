/*
 * Provides the hooks that do nothing: the async ones end without waiting and the others are empty,
 * so a session's operations pass straight through.
 */
#include "recording/session/recording_session_test_hooks.h"

namespace korvello {

namespace {

class NoRecordingSessionTestHooks final : public RecordingSessionTestHooks {
public:
  Task<void> beforeSystemAudioInterruptionHandling() override { co_return; }
  Task<void> beforeMicrophoneInterruptionHandling() override { co_return; }
  void systemAudioInterruptionHandled() override {}
  void microphoneInterruptionHandled() override {}
  Task<void> afterFinishedAudioPublish() override { co_return; }
  Task<void> beforePersistedAudioPreparationSourceOpen() override { co_return; }
};

}  // namespace

std::shared_ptr<RecordingSessionTestHooks> RecordingSessionTestHooks::none() {
  // Created on the first call and shared by later callers, which works because the object has no
  // state.
  static const std::shared_ptr<RecordingSessionTestHooks> none = std::make_shared<NoRecordingSessionTestHooks>();
  return none;
}

}  // namespace korvello
