// `SegmentedCaptureAudioEngineRuntime`: the recording engine that records
// the microphone and the system audio through one capture stream whose
// recording output writes numbered segment files. Each segment is written
// as a live file in the recording staging folder and, when it ends (a mode
// or microphone change, or the stop), committed into the record's segment
// directory and listed in its manifest. Only `finish` joins the committed
// segments into the record's audio file.
//
// Beside the files, every captured buffer travels through one event stream
// per source to the session's sink (`consume`); the runtime itself writes
// no audio. A change never restarts the stream: it flushes both streams,
// commits the segment, reconfigures the stream and opens the next segment.
// Failures end the recording for good, stop the stream and mark the manifest
// "failed" with the failure's diagnostic.
//
//   auto runtime = SegmentedCaptureAudioEngineRuntime::make(std::move(parts));
//   co_await runtime->start(configuration, sink);        // segment 0
//   co_await runtime->apply(paused);                      // segment 0 committed
//   co_await runtime->apply(resumed);                     // segment 1
//   AudioRecordingResult result = co_await runtime->finish();
//
// Thread rule: main actor only; every operation hops there first. Buffers go
// from the backend's delivery executor through the handler sets and the
// gates (each with its own lock) into the source streams and never enter the
// main actor. Stream failures and device losses arrive on any thread and
// reach the runtime through main-actor tasks that hold it weakly.
// Ownership rule: made only by `make` (shared, so that those tasks can hold
// it weakly); the session keeps it until it ended it. A runtime released
// while monitoring stops the monitor; released while capturing, its backend
// stops the stream.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audio/capture/microphone_device_catalog.h"
#include "audio/capture/selected_microphone_device_loss_monitor.h"
#include "audio/runtime/audio_capture_event_gate.h"
#include "audio/runtime/audio_engine_runtime_context.h"
#include "audio/runtime/audio_recording_runtime.h"
#include "audio/segmented_capture/segmented_capture_audio_engine_error.h"
#include "audio/segmented_capture/segmented_capture_segment_assembler.h"
#include "audio/segmented_capture/segmented_capture_segment_store.h"
#include "audio/segmented_capture/segmented_capture_shared_stream_failure_latch.h"
#include "audio/segmented_capture/segmented_capture_source_handlers.h"
#include "audio/segmented_capture/segmented_capture_stream_backend.h"
#include "core/concurrency/checked_continuation.h"
#include "core/concurrency/task_handle.h"

namespace korvello {

class SegmentedCaptureAudioEngineRuntime final
    : public AudioRecordingRuntime,
      public std::enable_shared_from_this<SegmentedCaptureAudioEngineRuntime> {
public:
  // The capture device identifier the stream configuration takes for a
  // microphone; throws when there is none. Main actor.
  using MicrophoneDeviceIDResolver = std::function<std::string(const MicrophoneDevice&)>;
  // Asks for microphone access. Main actor.
  using MicrophonePermissionRequester = std::function<Task<bool>()>;

  struct Parts {
    AudioEngineRuntimeContext context;
    std::shared_ptr<MicrophoneDeviceProviding> microphoneDevices;
    std::shared_ptr<SegmentedCaptureStreamBackend> backend;
    MicrophoneDeviceIDResolver microphoneDeviceIDResolver;
    MicrophonePermissionRequester microphonePermissionRequester;  // absent: always granted
    std::shared_ptr<SelectedMicrophoneDeviceLossMonitoring> microphoneDeviceLossMonitor;
    // Called after every microphone interruption was handled; tests observe it.
    std::function<void()> onMicrophoneLossProcessed;
    // Proves the assembled audio decodable (the post-recording normalizer).
    std::shared_ptr<PostRecordingAudioNormalizing> normalizer;
    // Absent: built from the context (the segments root, the staging root
    // derived from it, the recording staging root for live files).
    std::shared_ptr<SegmentedCaptureSegmentStore> segmentStore;
  };

  static std::shared_ptr<SegmentedCaptureAudioEngineRuntime> make(Parts parts);
  ~SegmentedCaptureAudioEngineRuntime() override;

  AudioRecordingInputState inputState() const override { return inputState_; }
  std::optional<std::string> segmentDirectoryURL() const override;
  bool didCreateManifest() const override { return didCreateManifest_; }
  std::optional<AudioRecordingFailure> currentFatalError() const override;

  Task<AudioRecordingInputState> start(AudioRecordingInputConfiguration configuration,
                                       std::weak_ptr<AudioRecordingSink> sink) override;
  Task<AudioRecordingInputState> apply(AudioRecordingInputConfiguration configuration) override;
  Task<AudioRecordingInputState> recoverSystemAudio(RecordingInputMode inputMode) override;
  Task<AudioRecordingResult> finish() override;
  Task<void> cancel() override;
  Task<void> abortUnacceptedCapture() override;

  const RecordingRuntimeToken& runtimeToken() const { return runtimeToken_; }
  const std::shared_ptr<SegmentedCaptureSegmentStore>& segmentStore() const { return segmentStore_; }

private:
  struct PendingSegment {
    std::int64_t ordinal = 0;
    std::string url;
    std::set<AudioInputSource> activeSources;
    std::optional<std::string> microphoneDeviceUID;
  };
  struct CapturePlan {
    std::set<AudioInputSource> sources;
    std::optional<std::string> microphoneDeviceID;
  };

  explicit SegmentedCaptureAudioEngineRuntime(Parts parts);

  // Checkpoints and the transition gate.
  void throwIfStoppedOrFailed();
  // The session's cancellation check; what it throws is remembered.
  void checkSessionCancellation();
  // A stop request, a cancellation or the session's cancellation check:
  // travels as it is, never a failure of the recording.
  bool isStopOrCancellation(const std::exception_ptr& error) const;
  Task<void> waitForTransition();
  void finishTransition();

  // Start.
  void makeCaptureStreams(const std::weak_ptr<AudioRecordingSink>& sink);
  static Task<void> consumeCaptureEvents(std::weak_ptr<SegmentedCaptureAudioEngineRuntime> weak,
                                         CapturedAudioEventStream stream, std::weak_ptr<AudioRecordingSink> sink,
                                         AudioInputSource source);
  Task<void> startIntegratedRecording(RecordingInputMode inputMode, std::optional<MicrophoneDevice> device);
  CapturePlan makeCapturePlan(RecordingInputMode inputMode, const std::optional<MicrophoneDevice>& device,
                              const std::optional<std::string>& microphoneDeviceID);
  void beginMicrophoneCapture();
  void startMicrophoneLossMonitoring(const std::optional<MicrophoneDevice>& device);
  void stopMicrophoneLossMonitoring();
  void openSources(RecordingInputMode mode, bool microphoneAllowed = true);
  void stopAcceptingBuffers();
  SegmentedCaptureStreamBackend::AudioHandler audioHandler() const;
  SegmentedCaptureStreamBackend::FailureHandler failureHandler();

  // Transitions.
  Task<void> performTransition(RecordingInputMode mode, std::optional<MicrophoneDevice> device,
                               std::optional<std::string> microphoneDeviceID, bool forceMicrophoneRestart,
                               std::optional<std::vector<MicrophoneDevice>> candidates);
  Task<void> openNextSegment(bool onlySystemAudio);
  // Always throws.
  Task<void> continueWithoutMicrophone(SegmentedCaptureAudioEngineStage stage, std::string diagnostic,
                                       RecordingInputMode requestedMode);
  Task<void> handleMicrophoneInterruption(MicrophoneCaptureToken token);

  // Failures.
  Task<void> handleSharedStreamFailure(SegmentedCaptureAudioEngineError failure);
  bool isRecoverableMicrophoneFailure(SegmentedCaptureAudioEngineStage stage,
                                      const std::optional<AudioInputSource>& source) const;
  // Always throws.
  Task<void> completeStartFailure(std::exception_ptr error);
  Task<SegmentedCaptureAudioEngineError> failIntegratedRecording(std::exception_ptr error,
                                                                 SegmentedCaptureAudioEngineStage stage);
  // `failIntegratedRecording`, then throws its failure.
  Task<void> endRecording(std::exception_ptr error, SegmentedCaptureAudioEngineStage stage);
  Task<SegmentedCaptureAudioEngineError> persistFailureStatus(SegmentedCaptureAudioEngineError failure);
  Task<SegmentedCaptureSegmentManifest> updateManifestStatus(SegmentedCaptureManifestStatus status,
                                                             std::optional<std::string> diagnostic);
  void sendFatalEvent(std::string message);

  // Segments and the end.
  Task<std::optional<std::string>> prepareNextSegment(RecordingInputMode mode,
                                                      const std::optional<MicrophoneDevice>& device);
  Task<void> commitPendingSegment();
  Task<void> discardPendingSegment();
  Task<void> flushCaptureStreams();
  Task<void> drainCaptureStreams();
  Task<AudioRecordingResult> finishIntegratedRecording();
  Task<AudioRecordingResult> assembleRecording();
  Task<std::optional<SegmentedCaptureAudioEngineError>> abortCapture();
  FileURL directoryURL() const;

  // Constant after construction.
  const AudioEngineRuntimeContext context_;
  const std::shared_ptr<MicrophoneDeviceProviding> microphoneDevices_;
  const std::shared_ptr<SegmentedCaptureStreamBackend> backend_;
  const MicrophoneDeviceIDResolver microphoneDeviceIDResolver_;
  const MicrophonePermissionRequester microphonePermissionRequester_;
  const std::shared_ptr<SelectedMicrophoneDeviceLossMonitoring> microphoneDeviceLossMonitor_;
  const std::function<void()> onMicrophoneLossProcessed_;
  const std::shared_ptr<SegmentedCaptureSegmentStore> segmentStore_;
  const std::shared_ptr<SegmentedCaptureSegmentAssembler> assembler_;
  const RecordingRuntimeToken runtimeToken_;

  // Provide their own synchronization (written from other threads).
  const std::shared_ptr<MicrophoneDeviceLossGenerationGate> microphoneDeviceLossGate_;
  // Shared with the backend's failure callback, which may outlive the runtime.
  const std::shared_ptr<SegmentedCaptureSharedStreamFailureLatch> sharedStreamFailureLatch_;
  const std::shared_ptr<SegmentedCaptureSourceHandlers> microphoneHandlers_;
  const std::shared_ptr<SegmentedCaptureSourceHandlers> systemHandlers_;

  // Main actor only.
  AudioRecordingInputState inputState_;
  std::weak_ptr<AudioRecordingSink> sink_;  // set by start
  std::map<AudioInputSource, std::shared_ptr<AudioCaptureEventGate>> gates_;
  std::map<AudioInputSource, CapturedAudioEventStream::Continuation> continuations_;
  std::map<AudioInputSource, TaskHandle<void>> consumers_;
  MicrophoneCaptureToken microphoneCaptureToken_;
  bool stopRequested_ = false;
  std::exception_ptr sessionCancellation_;  // the last error of the session's cancellation check
  bool applying_ = false;
  std::vector<CheckedContinuation<void>> transitionWaiters_;
  bool consumedSameDeviceRecovery_ = false;
  bool monitoring_ = false;
  RecordingInputMode integratedInputMode_ = RecordingInputMode::none;
  std::optional<MicrophoneDevice> integratedMicrophoneDevice_;
  std::optional<PendingSegment> pendingSegment_;
  std::int64_t nextSegmentOrdinal_ = 0;
  bool didCreateManifest_ = false;
  bool didFinishIntegratedRecording_ = false;
  bool ownsUnacceptedCaptureAbort_ = false;
  std::optional<SegmentedCaptureAudioEngineError> integratedFailure_;
  std::optional<SegmentedCaptureAudioEngineError> sharedStreamFailure_;
};

}  // namespace korvello
