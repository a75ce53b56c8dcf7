// A recording runtime for tests of the session: its input state is set by
// the test, every call is recorded, and the answers of `apply` are scripted
// (a state, an error, or the default) and may be held until the test lets
// the call go on.
//
// Main actor only, like a real runtime. Ownership rule: shared with the
// session that drives it.
#pragma once

#include <deque>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "audio/runtime/audio_recording_runtime.h"
#include "core/concurrency/checked_continuation.h"

namespace korvello::testing {

class ScriptedAudioRecordingRuntime final : public AudioRecordingRuntime {
public:
  // One answer of `apply`: the state the runtime holds afterwards (default:
  // the request limited to the available sources) and, when set, the error
  // it throws.
  struct Answer {
    std::optional<AudioRecordingInputState> state;
    std::exception_ptr error;
  };

  AudioRecordingInputState inputState() const override { return state; }
  std::optional<std::string> segmentDirectoryURL() const override { return std::nullopt; }
  bool didCreateManifest() const override { return false; }
  std::optional<AudioRecordingFailure> currentFatalError() const override { return fatalError; }

  Task<AudioRecordingInputState> start(AudioRecordingInputConfiguration configuration,
                                       AudioRecordingCallbacks callbacks) override;
  Task<AudioRecordingInputState> apply(AudioRecordingInputConfiguration configuration) override;
  Task<AudioRecordingInputState> recoverSystemAudio(RecordingInputMode inputMode) override;
  Task<AudioRecordingResult> finish() override;
  Task<void> cancel() override;
  Task<void> abortUnacceptedCapture() override;

  // Whether a held `apply` waits now, and letting it go on.
  bool isHolding() const { return held_.has_value(); }
  void release();

  AudioRecordingInputState state;
  std::optional<AudioRecordingFailure> fatalError;
  // Consumed in order by `apply`; when empty, the default answer.
  std::deque<Answer> answers;
  // While set, every `apply` waits for `release()` before it answers.
  bool holdsApply = false;
  std::vector<AudioRecordingInputConfiguration> applied;
  std::vector<std::string> calls;

private:
  std::optional<CheckedContinuation<void>> held_;
};

}  // namespace korvello::testing
