// `AudioRecordingRuntime`: the one interface through which the recording
// session drives either recording engine.
//
// Calling order: one `start` first; then any number of `apply` and
// `recoverSystemAudio` (one input transition at a time, later calls wait);
// then exactly one of `finish`, `cancel` or `abortUnacceptedCapture`, after
// which capture never restarts. The properties may be read at any time.
//
// Thread rule: main actor only. Ownership rule: the session owns the runtime
// until it has ended it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "audio/capture/audio_recording_failure.h"
#include "audio/runtime/audio_recording_event.h"
#include "audio/runtime/audio_recording_input_state.h"
#include "audio/runtime/audio_recording_sink.h"
#include "core/concurrency/task.h"

namespace korvello {

class AudioRecordingRuntime {
public:
  virtual ~AudioRecordingRuntime() = default;

  // A copy of the current input state.
  virtual AudioRecordingInputState inputState() const = 0;
  // The segment folder of a segmented recording (the context's segments root
  // plus the lower-case record UUID); none for the direct-capture runtime.
  virtual std::optional<std::string> segmentDirectoryURL() const = 0;
  virtual bool didCreateManifest() const = 0;
  virtual std::optional<AudioRecordingFailure> currentFatalError() const = 0;

  // Keeps the sink (weakly), resolves the configuration against the current
  // state, prepares the output and starts the requested sources.
  virtual Task<AudioRecordingInputState> start(AudioRecordingInputConfiguration configuration,
                                               std::weak_ptr<AudioRecordingSink> sink) = 0;
  // Changes mode and/or microphone; a source that cannot be started or
  // switched throws `AudioRecordingSourceFailure`.
  virtual Task<AudioRecordingInputState> apply(AudioRecordingInputConfiguration configuration) = 0;
  // A manual retry of system-audio capture, then `inputMode` as far as the
  // sources allow.
  virtual Task<AudioRecordingInputState> recoverSystemAudio(RecordingInputMode inputMode) = 0;
  // Stops capture, drains, finalizes and returns the produced file; throws
  // the recorded fatal failure instead when there is one.
  virtual Task<AudioRecordingResult> finish() = 0;
  // Stops capture and discards the partial audio; never throws.
  virtual Task<void> cancel() = 0;
  // Discards like `cancel`, then throws the fatal failure when there was one,
  // else an error raised while discarding.
  virtual Task<void> abortUnacceptedCapture() = 0;
};

}  // namespace korvello
