// `DirectCaptureRecordingRuntime`: the recording engine that captures the
// microphone and the system audio itself, mixes them and writes the
// record's audio file while recording.
//
// Captured audio never reaches the runtime object: each capture hands its
// buffers to the source's `AudioCaptureEventGate`, the gate yields them into
// the source's stream, and one consumer task per source passes each buffer
// to the session's sink (`consume`) and then to the mixer, which feeds the
// writer and the live-transcription feed. Source changes (start, input
// changes, interruptions, recoveries) are transitions, one at a time; each
// takes effect at a flush boundary that travels through a source's stream
// behind the buffers accepted before it, so everything captured before a
// change is mixed under the mode it was captured in.
//
//   auto runtime = DirectCaptureRecordingRuntime::make(std::move(parts));
//   co_await runtime->start(configuration, sink);
//   co_await runtime->apply(paused);
//   AudioRecordingResult result = co_await runtime->finish();
//
// Thread rule: main actor only; every operation hops there first. Consumer
// tasks run on the shared pool and reach the runtime only through a weak
// reference, in main-actor tasks. Ownership rule: made only by `make`
// (shared, so that consumers can hold it weakly); the session keeps it until
// it ended it. A runtime released while a capture still runs stops every
// capture and logs that it had to; the captured files stay for recovery.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "audio/capture/audio_capture_controlling.h"
#include "audio/capture/microphone_capture_making.h"
#include "audio/capture/microphone_device_catalog.h"
#include "audio/capture/system_audio_capture_service.h"
#include "audio/mixing/audio_recording_writing.h"
#include "audio/mixing/stereo_audio_mixing.h"
#include "audio/runtime/audio_engine_runtime_context.h"
#include "audio/runtime/audio_recording_runtime.h"
#include "audio/runtime/direct_capture_ports.h"
#include "core/concurrency/checked_continuation.h"
#include "core/concurrency/task_handle.h"
#include "audio/runtime/audio_capture_event_gate.h"

namespace korvello {

class DirectCaptureRecordingRuntime final : public AudioRecordingRuntime,
                                            public std::enable_shared_from_this<DirectCaptureRecordingRuntime> {
public:
  struct Parts {
    AudioEngineRuntimeContext context;
    std::shared_ptr<MicrophoneDeviceProviding> microphoneDevices;
    // Required.
    std::shared_ptr<MicrophoneCaptureMaking> microphones;
    // In production also `SystemAudioCaptureRecovering`.
    std::shared_ptr<AudioCaptureControlling> systemCapture;
    // In production also `SystemAudioClockDiscontinuityHandling`.
    std::shared_ptr<StereoAudioMixing> mixer;
    std::shared_ptr<AudioRecordingFinishing> writer;
    // The default input, read before system capture starts and put back
    // after it when the start changed it.
    std::shared_ptr<DefaultInputDeviceKeeping> defaultInput = DefaultInputDeviceKeeping::none();
    std::shared_ptr<DirectCaptureTestHooks> testHooks = DirectCaptureTestHooks::none();
  };

  static std::shared_ptr<DirectCaptureRecordingRuntime> make(Parts parts);
  ~DirectCaptureRecordingRuntime() override;

  AudioRecordingInputState inputState() const override { return inputState_; }
  std::optional<std::string> segmentDirectoryURL() const override { return std::nullopt; }
  bool didCreateManifest() const override { return false; }
  std::optional<AudioRecordingFailure> currentFatalError() const override { return currentFatalError_; }

  Task<AudioRecordingInputState> start(AudioRecordingInputConfiguration configuration,
                                       std::weak_ptr<AudioRecordingSink> sink) override;
  Task<AudioRecordingInputState> apply(AudioRecordingInputConfiguration configuration) override;
  Task<AudioRecordingInputState> recoverSystemAudio(RecordingInputMode inputMode) override;
  Task<AudioRecordingResult> finish() override;
  Task<void> cancel() override;
  Task<void> abortUnacceptedCapture() override;

  const RecordingRuntimeToken& runtimeToken() const { return runtimeToken_; }
  // Tests only: the gate of a source, absent before start.
  std::shared_ptr<AudioCaptureEventGate> gateForTesting(AudioInputSource source) const;

private:
  class TransitionScope;
  struct Change;

  explicit DirectCaptureRecordingRuntime(Parts parts);

  // Start and the pipelines.
  void buildCapturePipelines(const std::weak_ptr<AudioRecordingSink>& sink);
  static Task<std::optional<AudioRecordingFailure>> consume(std::weak_ptr<DirectCaptureRecordingRuntime> weak,
                                                            CapturedAudioEventStream stream,
                                                            std::weak_ptr<AudioRecordingSink> sink,
                                                            std::shared_ptr<StereoAudioMixing> mixer,
                                                            AudioInputSource source);
  void installSystemCaptureHandlers();

  // Shared by every transition.
  void ensureRunnable();
  Task<void> waitForTransition();
  void endTransition();
  Task<void> flushSource(AudioInputSource source);
  void openGate(AudioInputSource source);
  void installMicrophone(const MicrophoneDevice& device, std::shared_ptr<AudioCaptureControlling> capture);
  void discardMicrophoneCapture();
  void retireMicrophoneCaptureToken();
  std::optional<MicrophoneDevice> startFirstAvailableMicrophone(const std::vector<MicrophoneDevice>& candidates,
                                                                bool keepsMicrophoneActive);
  void recordFatalFailure(const std::exception_ptr& error);
  Task<void> emitSystemAudioRecoveryEvent(SystemAudioRecordingRecoveryEvent event);
  void sendSourceChanged(AudioRecordingSourceIssue issue);
  Task<void> sessionBoundary(AudioInputSource source);
  Task<std::optional<AudioRecordingFailure>> stopCaptureAndDrain();
  std::shared_ptr<AudioCaptureControlling> captureOf(AudioInputSource source) const;
  std::shared_ptr<SystemAudioCaptureRecovering> recoverableSystemCapture() const;
  RecordingInputMode withoutMicrophone(RecordingInputMode mode) const;
  static RecordingInputMode withoutSystemAudio(RecordingInputMode mode);

  // Input changes.
  Task<void> rollBack(Change& change, std::exception_ptr error);

  // Interruptions and recovery.
  Task<void> handleSourceInterruption(AudioInputSource source, std::optional<MicrophoneCaptureToken> microphoneToken);
  Task<void> handleSystemCaptureHealth(SystemAudioCaptureHealthEvent event, RecordingRuntimeToken runtimeToken);
  Task<void> recoverSystemCapture(std::shared_ptr<SystemAudioCaptureRecovering> capture,
                                  SystemAudioCaptureHealthState::RecoveryReason reason, std::uint64_t generation,
                                  std::optional<RecordingInputMode> targetMode);
  Task<void> restartSystemCapture(std::shared_ptr<SystemAudioCaptureRecovering> capture, std::uint64_t generation);
  Task<void> markSystemAudioUnavailable();

  // Constant after construction.
  const AudioEngineRuntimeContext context_;
  const std::shared_ptr<MicrophoneDeviceProviding> microphoneDevices_;
  const std::shared_ptr<MicrophoneCaptureMaking> microphones_;
  const std::shared_ptr<AudioCaptureControlling> systemCapture_;
  const std::shared_ptr<StereoAudioMixing> mixer_;
  const std::shared_ptr<AudioRecordingFinishing> writer_;
  const std::shared_ptr<DefaultInputDeviceKeeping> defaultInput_;
  const std::shared_ptr<DirectCaptureTestHooks> testHooks_;
  const RecordingRuntimeToken runtimeToken_;

  // Main actor only.
  AudioRecordingInputState inputState_;
  std::optional<AudioRecordingFailure> currentFatalError_;
  std::shared_ptr<AudioCaptureControlling> microphoneCapture_;
  MicrophoneCaptureToken microphoneCaptureToken_;
  std::weak_ptr<AudioRecordingSink> sink_;  // set by start
  std::map<AudioInputSource, std::shared_ptr<AudioCaptureEventGate>> gates_;
  std::map<AudioInputSource, CapturedAudioEventStream::Continuation> continuations_;
  std::map<AudioInputSource, TaskHandle<std::optional<AudioRecordingFailure>>> consumers_;
  bool stopped_ = false;
  bool applying_ = false;
  std::vector<CheckedContinuation<void>> transitionWaiters_;
  bool consumedSameDeviceRecovery_ = false;
  bool systemCaptureRequiresCleanup_ = false;
  std::optional<std::uint64_t> activeSystemRecoveryGeneration_;
};

}  // namespace korvello
