// `ProductionSegmentedCaptureStreamBackend`: the segmented capture's stream
// backend over the platform's capture stream (`ScreenCapture`). It picks the
// display to attach to, configures a stream that captures the system audio
// and/or the microphone, converts every sample buffer into a captured
// buffer, attaches and finishes the recording outputs that write the
// segment files (waiting for the platform to report "started" and
// "finished"), reports stream failures, and stops the stream.
//
// Every stream gets a new generation; a failure of an earlier stream is
// dropped. A stop that failed is kept and makes every later start fail.
// Released while capturing, it finishes the attached segment, stops the
// stream and logs that it had to.
//
// Thread rule: main actor; operations suspend only while waiting for a
// recording output. Sample buffers are converted and handed on on the
// stream's delivery queue; failures reach the main actor through tasks that
// hold the backend weakly. Ownership rule: made shared (those tasks hold it
// weakly); owns its stream.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "audio/capture/microphone_device.h"
#include "audio/segmented_capture/segmented_capture_stream_backend.h"
#include "core/uuid.h"
#include "platform/screencapture/screen_capture.h"

namespace korvello {

class ProductionSegmentedCaptureStreamBackend final
    : public SegmentedCaptureStreamBackend,
      public std::enable_shared_from_this<ProductionSegmentedCaptureStreamBackend> {
public:
  // The capture stream on `server` (empty: the user's sound server).
  explicit ProductionSegmentedCaptureStreamBackend(std::optional<std::string> server = std::nullopt);
  explicit ProductionSegmentedCaptureStreamBackend(std::shared_ptr<ScreenCapture> capture);
  ~ProductionSegmentedCaptureStreamBackend() override;

  Task<bool> refreshShareableContent() override;
  Task<void> startCapture(std::set<AudioInputSource> outputSources, std::set<AudioInputSource> configurationSources,
                          std::optional<std::string> microphoneDeviceID, std::optional<std::string> recordingOutputURL,
                          AudioHandler onAudio, FailureHandler onFailure) override;
  Task<void> startRecording(std::string url) override;
  Task<void> updateConfiguration(std::set<AudioInputSource> sources,
                                 std::optional<std::string> microphoneDeviceID) override;
  Task<std::optional<SegmentedCaptureRecordedSegment>> finishRecording() override;
  Task<std::optional<SegmentedCaptureAudioEngineError>> stopCapture() override;

  // The capture device identifier of a microphone: the source its UID
  // names. Throws stage `microphoneDeviceResolution` when there is none.
  std::string captureDeviceUniqueID(const MicrophoneDevice& device) const;

  class RecordingDelegate;

private:
  void attachRecordingOutput(const std::string& url);
  Task<void> waitForRecordingStart();
  void handleStreamFailure(std::exception_ptr error, Uuid generation, const FailureHandler& onFailure);
  void resetStream();

  const std::shared_ptr<ScreenCapture> capture_;

  // Main actor only.
  std::optional<ShareableContent> shareableContent_;
  std::unique_ptr<CaptureStream> stream_;
  std::set<AudioInputSource> requestedSources_;
  std::shared_ptr<RecordingOutput> recordingOutput_;
  std::shared_ptr<RecordingDelegate> recordingDelegate_;
  std::optional<Uuid> streamGeneration_;
  std::optional<SegmentedCaptureAudioEngineError> failedStop_;
};

}  // namespace korvello
