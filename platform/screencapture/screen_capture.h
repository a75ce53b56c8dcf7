// The capture stream of segmented recording: what is there to capture
// (`ShareableContent`: one pseudo display while the sound server has a
// default output), a stream that captures the system audio (the default
// output's monitor) and the microphone (a source named by its capture
// device identifier) as 48 kHz float stereo sample buffers, and recording
// outputs that the stream writes as segment files, one AAC track per source.
//
//   auto stream = capture.makeStream(configuration, onStop);
//   stream->addStreamOutput(CaptureStreamOutputType::audio, onSample);
//   stream->addRecordingOutput(output);   // output's delegate hears "started"
//   stream->startCapture();
//   stream->removeRecordingOutput(output);  // ... and "finished"
//   stream->stopCapture();
//
// Failures are `CaptureStreamError`s (domain "CaptureStreamError").
//
// Thread rule: the operations may be called from any thread, one at a time
// per stream, and block briefly on the server. Sample handlers and
// recording delegates run on the stream's serial delivery queue, one at a
// time; the stop handler runs there too, after the buffers before it.
// Ownership rule: a stream stops its server streams and drops an attached
// recording output unfinished when destroyed; its handlers must outlive it.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/media/audio_sample_buffer.h"

namespace korvello {

class CaptureStreamError : public Error {
public:
  enum Code : int {
    attemptToStopStreamState = -3808,
    failedToStartAudioCapture = -3818,
    failedToStopAudioCapture = -3819,
    failedToStartMicrophoneCapture = -3820,
    connectionLost = -3821,
    sourceRemoved = -3822,
    recordingFailed = -3823,
    noContent = -3824,
    invalidParameter = -3801,
  };
  CaptureStreamError(Code code, std::string message) : Error("CaptureStreamError", code, std::move(message)) {}
};

struct CaptureDisplay {
  std::uint32_t displayID = 0;
};

struct ShareableContent {
  std::vector<CaptureDisplay> displays;
};

struct CaptureStreamConfiguration {
  bool capturesAudio = false;
  bool captureMicrophone = false;
  std::optional<std::string> microphoneCaptureDeviceID;
  std::uint32_t sampleRate = 48000;
  std::uint32_t channelCount = 2;
};

enum class CaptureStreamOutputType { screen = 0, audio = 1, microphone = 2 };

// Hears what becomes of one recording output. Called on the stream's
// delivery queue.
class RecordingOutputDelegate {
public:
  virtual ~RecordingOutputDelegate() = default;
  // The file exists and its header is written.
  virtual void recordingOutputDidStartRecording() = 0;
  virtual void recordingOutputDidFail(std::exception_ptr error) = 0;
  // The trailer is written and the file synced.
  virtual void recordingOutputDidFinishRecording() = 0;
};

// One segment file a stream writes.
class RecordingOutput {
public:
  RecordingOutput(std::string outputURL, std::shared_ptr<RecordingOutputDelegate> delegate)
      : outputURL_(std::move(outputURL)), delegate_(std::move(delegate)) {}

  const std::string& outputURL() const { return outputURL_; }
  const std::shared_ptr<RecordingOutputDelegate>& delegate() const { return delegate_; }
  // Valid once finished.
  double recordedDuration() const { return recordedDuration_.load(); }
  std::int64_t recordedFileSize() const { return recordedFileSize_.load(); }
  void setRecorded(double duration, std::int64_t size) {
    recordedDuration_ = duration;
    recordedFileSize_ = size;
  }

private:
  const std::string outputURL_;
  const std::shared_ptr<RecordingOutputDelegate> delegate_;
  std::atomic<double> recordedDuration_{0};
  std::atomic<std::int64_t> recordedFileSize_{0};
};

class CaptureStream {
public:
  using SampleHandler = std::function<void(CaptureStreamOutputType, const AudioSampleBuffer&)>;

  virtual ~CaptureStream() = default;
  // Buffers of `type` go to `handler` from now on.
  virtual void addStreamOutput(CaptureStreamOutputType type, SampleHandler handler) = 0;
  virtual void startCapture() = 0;
  // Reconnects the sources that change.
  virtual void updateConfiguration(const CaptureStreamConfiguration& configuration) = 0;
  // Throws `attemptToStopStreamState` when the stream does not run.
  virtual void stopCapture() = 0;
  // At most one at a time; its delegate hears "started" or "failed".
  virtual void addRecordingOutput(std::shared_ptr<RecordingOutput> output) = 0;
  // Its delegate hears "finished" or "failed"; returns at once.
  virtual void removeRecordingOutput(const std::shared_ptr<RecordingOutput>& output) = 0;
};

class ScreenCapture {
public:
  // Called once, on the delivery queue, when the stream stopped by itself.
  using StopHandler = std::function<void(std::exception_ptr)>;

  virtual ~ScreenCapture() = default;
  // Throws `CaptureStreamError` when the server cannot be asked.
  virtual ShareableContent shareableContent() = 0;
  virtual std::unique_ptr<CaptureStream> makeStream(const CaptureStreamConfiguration& configuration,
                                                    StopHandler onStop) = 0;
  // The capture device identifier of the microphone with this UID; none when
  // no source has it.
  virtual std::optional<std::string> captureDeviceUniqueID(const std::string& uid) = 0;
};

}  // namespace korvello
