// Test support: a capture stream backend that follows a script. Every call
// is logged as a line ("startCapture config=microphone,systemAudio
// mic=usb url=<name>", "updateConfiguration config=systemAudio mic=-",
// "startRecording <name>", "finishRecording", "stopCapture"); `failWhen`
// sees the line before the call acts and may throw, `afterCall` after it
// acted (then an update awaits `suspendAfter`). An attached recording
// output copies `segmentTemplate` (or writes a few bytes) to its URL, as
// the real output writes the live file; a finish reports `recordedSeconds`
// and the file's size.
//
// Thread rule: operations on the main actor; `deliver` and `fail` from any
// thread (they call the runtime's handlers as the real backend's delivery
// queue and failure path do). The log is guarded by its mutex. Ownership
// rule: shared with the runtime under test.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/segmented_capture/segmented_capture_stream_backend.h"

namespace korvello::testing {

class ScriptedStreamBackend final : public SegmentedCaptureStreamBackend {
public:
  Task<bool> refreshShareableContent() override;
  Task<void> startCapture(std::set<AudioInputSource> outputSources, std::set<AudioInputSource> configurationSources,
                          std::optional<std::string> microphoneDeviceID, std::optional<std::string> recordingOutputURL,
                          AudioHandler onAudio, FailureHandler onFailure) override;
  Task<void> startRecording(std::string url) override;
  Task<void> updateConfiguration(std::set<AudioInputSource> sources,
                                 std::optional<std::string> microphoneDeviceID) override;
  Task<std::optional<SegmentedCaptureRecordedSegment>> finishRecording() override;
  Task<std::optional<SegmentedCaptureAudioEngineError>> stopCapture() override;

  // A buffer of `frames` frames from `source`, as the delivery queue hands it on.
  void deliver(AudioInputSource source, std::uint32_t frames) const;
  // The stream reports a failure.
  void fail(std::exception_ptr error) const;

  std::vector<std::string> calls() const;
  std::vector<std::string> callsStartingWith(const std::string& prefix) const;
  bool isCapturing() const;

  // The script.
  bool hasContent = true;
  std::function<void(const std::string& call)> failWhen;
  std::function<void(const std::string& call)> afterCall;
  // Awaited after `afterCall` by `updateConfiguration`: other main-actor
  // work may run while the update is in flight.
  std::function<Task<void>(const std::string& call)> suspendAfter;
  std::optional<SegmentedCaptureAudioEngineError> stopFailure;
  std::string segmentTemplate;
  double recordedSeconds = 1;

private:
  void log(const std::string& call);
  void attach(const std::string& url);

  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::vector<std::string> calls_;
  AudioHandler onAudio_;
  FailureHandler onFailure_;
  bool capturing_ = false;
  // Main actor only.
  std::optional<std::string> attached_;
};

}  // namespace korvello::testing
