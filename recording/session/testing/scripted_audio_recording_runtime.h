// A recording runtime for tests of the session: its input state is set by
// the test, every call is recorded, and the answers of `start`, `apply` and
// `recoverSystemAudio` are scripted (a state, an error, or the default);
// `start`, `apply` and `finish` may be held until the test lets the call go
// on, and `finish` runs what the test gives it (writing the audio,
// throwing). Like a real runtime, `start` keeps its sink (weakly) and asks
// it `checkCancellation` before it answers.
//
// Main actor only, like a real runtime. Ownership rule: shared with the
// session that drives it.
#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <memory>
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
  std::optional<std::string> segmentDirectoryURL() const override { return segmentDirectory; }
  bool didCreateManifest() const override { return createdManifest; }
  std::optional<AudioRecordingFailure> currentFatalError() const override { return fatalError; }

  Task<AudioRecordingInputState> start(AudioRecordingInputConfiguration configuration,
                                       std::weak_ptr<AudioRecordingSink> sink) override;
  Task<AudioRecordingInputState> apply(AudioRecordingInputConfiguration configuration) override;
  Task<AudioRecordingInputState> recoverSystemAudio(RecordingInputMode inputMode) override;
  Task<AudioRecordingResult> finish() override;
  Task<void> cancel() override;
  Task<void> abortUnacceptedCapture() override;

  // Whether a held `start` waits now, and letting it go on.
  bool isHoldingStart() const { return heldStart_.has_value(); }
  void releaseStart();
  // Whether a held `apply` waits now, and letting it go on.
  bool isHolding() const { return held_.has_value(); }
  void release();
  bool isHoldingFinish() const { return heldFinish_.has_value(); }
  void releaseFinish();

  AudioRecordingInputState state;
  std::optional<AudioRecordingFailure> fatalError;
  // `start`: the state it answers (default: `state` limited to the request),
  // a failure it reports on the way (as a fatal event would), the error it
  // throws; while `holdsStart`, it waits for `releaseStart()` first.
  std::optional<AudioRecordingInputState> startState;
  std::optional<AudioRecordingFailure> fatalDuringStart;
  std::exception_ptr startError;
  bool holdsStart = false;
  std::vector<AudioRecordingInputConfiguration> startConfigurations;
  std::weak_ptr<AudioRecordingSink> sink;
  bool createdManifest = false;
  // Thrown by `abortUnacceptedCapture`; run by `cancel`.
  std::exception_ptr abortError;
  std::function<void()> onCancel;
  // Consumed in order by `apply`; when empty, the default answer.
  std::deque<Answer> answers;
  // Consumed in order by `recoverSystemAudio`; when empty, the default answer.
  std::deque<Answer> recoverAnswers;
  // What `finish` does once let go: its result, or what it throws. Absent:
  // an empty result.
  std::function<AudioRecordingResult()> onFinish;
  // While set, `finish` waits for `releaseFinish()`.
  bool holdsFinish = false;
  std::optional<std::string> segmentDirectory;
  // While set, every `apply` waits for `release()` before it answers.
  bool holdsApply = false;
  std::vector<AudioRecordingInputConfiguration> applied;
  std::vector<std::string> calls;

private:
  std::optional<CheckedContinuation<void>> heldStart_;
  std::optional<CheckedContinuation<void>> held_;
  std::optional<CheckedContinuation<void>> heldFinish_;
};

}  // namespace korvello::testing
