// Test doubles of what the direct-capture runtime drives: captures that
// deliver buffers and interruptions on request and fail on request, a mixer,
// a writer and a progressive feed that record their calls and can fail or
// hold a call until the test lets it go, a fixed microphone list, a maker of
// fake microphone captures, a default input the test sets and test hooks
// that log. Every call lands in one shared `CallLog`, so a test can check
// the order across all of them.
//
// Thread rule: captures are driven from the test's main actor; the mixer
// and the log may be called from any thread. Ownership rule: shared.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "audio/capture/microphone_device_catalog.h"
#include "platform/audio/system_audio_buffer_pool.h"
#include "audio/capture/system_audio_capture_service.h"
#include "audio/mixing/audio_recording_writing.h"
#include "audio/capture/microphone_capture_making.h"
#include "audio/runtime/direct_capture_ports.h"
#include "audio/mixing/stereo_audio_mixed_output_sink.h"
#include "audio/mixing/stereo_audio_mixing.h"
#include "core/concurrency/checked_continuation.h"

namespace korvello::testing {

class CallLog {
public:
  void add(std::string entry);
  std::vector<std::string> entries() const;
  // Entries that start with `prefix`, in order.
  std::vector<std::string> matching(const std::string& prefix) const;
  void clear();

private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;  // guarded by mutex_
};

// A capture of either source. The system-audio one also answers the
// recovery questions: its generation grows by one on every restart.
class FakeAudioCapture final : public SystemAudioCaptureRecovering {
public:
  FakeAudioCapture(std::string name, AudioInputSource source, std::shared_ptr<CallLog> log);

  const std::string& name() const { return name_; }
  AudioInputSource source() const override { return source_; }
  BufferCapturedHandler onBufferCaptured() const override;
  void setOnBufferCaptured(BufferCapturedHandler handler) override;
  CaptureInterruptedHandler onCaptureInterrupted() const override;
  void setOnCaptureInterrupted(CaptureInterruptedHandler handler) override;
  HealthEventHandler onHealthEvent() const override;
  void setOnHealthEvent(HealthEventHandler handler) override;

  Task<bool> requestAuthorization() override;
  void start() override;
  void pause() override;
  void resume() override;
  void stop() override;

  std::uint64_t captureGeneration() const override { return generation_; }
  std::shared_ptr<SystemAudioCaptureHealthMonitor> healthMonitor() const override { return monitor; }
  std::uint64_t restartCapture(std::uint64_t fromGeneration, bool startPaused) override;

  // Hands one buffer of `frames` frames (the test's tag) to the handler,
  // lent from `pool` when one is given.
  void deliver(std::uint32_t frames, const std::shared_ptr<SystemAudioBufferPool>& pool = nullptr);
  void interrupt();
  void reportHealth(const SystemAudioCaptureHealthEvent& event);

  std::atomic<bool> authorization{true};
  std::atomic<bool> failStart{false};
  std::atomic<bool> failResume{false};
  std::atomic<bool> failRestart{false};
  std::atomic<int> stopCount{0};
  std::atomic<bool> running{false};
  // What `healthMonitor()` answers; none by default.
  std::shared_ptr<SystemAudioCaptureHealthMonitor> monitor;

private:
  const std::string name_;
  const AudioInputSource source_;
  const std::shared_ptr<CallLog> log_;
  mutable std::mutex mutex_;
  // Guarded by mutex_.
  BufferCapturedHandler onBuffer_;
  CaptureInterruptedHandler onInterrupted_;
  HealthEventHandler onHealth_;
  std::uint64_t generation_ = 0;
};

class RecordingStereoAudioMixer final : public StereoAudioMixing, public SystemAudioClockDiscontinuityHandling {
public:
  explicit RecordingStereoAudioMixer(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  Task<void> setInputMode(RecordingInputMode mode) override;
  Task<void> append(const AudioPCMBuffer& buffer, AudioInputSource source, std::optional<AudioTime> time) override;
  Task<void> finish() override;
  Task<void> detachMixedOutputSink() override;
  Task<void> resetMicrophoneInput() override;
  Task<void> handleSystemAudioClockDiscontinuity() override;

  // `setInputMode` with these modes throws an `AudioRecordingFailure`.
  std::set<RecordingInputMode> failingModes;
  // Appends fail from this many on (counted across sources).
  std::optional<int> failAppendsFrom;
  std::atomic<bool> failFinish{false};
  // When set, the next `setInputMode` waits until `releaseHeldCall()`.
  std::atomic<bool> holdNextSetInputMode{false};
  bool isHoldingCall() const;
  void releaseHeldCall();

private:
  const std::shared_ptr<CallLog> log_;
  std::atomic<int> appends_{0};
  mutable std::mutex mutex_;
  std::optional<CheckedContinuation<void>> held_;  // guarded by mutex_
};

class FakeAudioRecordingWriter final : public AudioRecordingFinishing {
public:
  explicit FakeAudioRecordingWriter(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  Task<void> prepare() override;
  Task<void> finish() override;
  Task<void> discard() override;

  std::atomic<bool> failPrepare{false};
  std::atomic<bool> failFinish{false};
  std::atomic<bool> failDiscard{false};

private:
  const std::shared_ptr<CallLog> log_;
};

// The progressive feed as the runtime sees it: "feed:append", "feed:seal",
// "feed:detach".
class RecordingMixedOutputSink final : public StereoAudioMixedOutputSink {
public:
  explicit RecordingMixedOutputSink(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  Task<void> append(const AudioPCMBuffer& buffer) override;
  Task<void> seal() override;
  Task<void> detach() override;

private:
  const std::shared_ptr<CallLog> log_;
};

class FakeMicrophoneDevices final : public MicrophoneDeviceProviding {
public:
  const std::vector<MicrophoneDevice>& devices() const override { return devices_; }
  void refresh() override {}
  std::optional<MicrophoneDevice> systemDefaultDevice() const override { return systemDefault_; }

  std::vector<MicrophoneDevice> devices_;
  std::optional<MicrophoneDevice> systemDefault_;
};

// Makes a `FakeAudioCapture` named after the device's uid, failing to start
// or refused as the test sets, and keeps every capture it made.
class FakeMicrophoneCaptures final : public MicrophoneCaptureMaking {
public:
  explicit FakeMicrophoneCaptures(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  std::shared_ptr<AudioCaptureControlling> makeMicrophoneCapture(const MicrophoneDevice& device) override;

  std::vector<std::shared_ptr<FakeAudioCapture>> made;
  std::set<std::string> failing;
  std::set<std::string> refused;

private:
  std::shared_ptr<CallLog> log_;
};

// Reads `current`; a restore logs "restoreDefaultInput <id>" and answers
// `restoreSucceeds`.
class FakeDefaultInputDevice final : public DefaultInputDeviceKeeping {
public:
  explicit FakeDefaultInputDevice(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  std::optional<std::uint32_t> readDefaultInputDevice() override { return current; }
  bool restoreDefaultInputDevice(std::uint32_t deviceID) override;

  std::optional<std::uint32_t> current;
  bool restoreSucceeds = true;

private:
  std::shared_ptr<CallLog> log_;
};

// Logs "processed <source>" and "healthHandled"; holds nothing back.
class LoggingDirectCaptureTestHooks final : public DirectCaptureTestHooks {
public:
  explicit LoggingDirectCaptureTestHooks(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  void interruptionProcessed(AudioInputSource source) override;
  Task<void> beforeSystemCaptureHealthHandling(SystemAudioCaptureHealthEvent) override { co_return; }
  void systemCaptureHealthHandled(const SystemAudioCaptureHealthEvent&) override { log_->add("healthHandled"); }

private:
  std::shared_ptr<CallLog> log_;
};

std::string name(RecordingInputMode mode);

}  // namespace korvello::testing
