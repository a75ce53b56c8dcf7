// Fakes of the session's microphone selection and of its runtime factory:
// the selection is the field's; each runtime is what `make` returns (none
// set: the creation fails as without a factory).
#pragma once

#include <functional>
#include <memory>

#include "audio/capture/audio_recording_failure.h"
#include "recording/session/recording_session_dependencies.h"

namespace korvello::testing {

class FakeMicrophoneSelection final : public MicrophoneSelectionReading {
public:
  MicrophoneSelection microphoneSelection() const override { return selection; }
  MicrophoneSelection selection = MicrophoneSelection::systemDefault();
};

class ScriptedAudioRuntimes final : public AudioRecordingRuntimeMaking {
public:
  std::shared_ptr<AudioRecordingRuntime> makeRuntime(AudioRecordingEngineID engineID,
                                                     AudioEngineRuntimeContext context) override {
    if (!make) throw AudioRecordingFailure("No recording runtime is available");
    return make(engineID, std::move(context));
  }
  std::function<std::shared_ptr<AudioRecordingRuntime>(AudioRecordingEngineID, AudioEngineRuntimeContext)> make;
};

}  // namespace korvello::testing
