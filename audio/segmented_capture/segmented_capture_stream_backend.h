// `SegmentedCaptureStreamBackend`: what the segmented-capture runtime needs
// of the capture stream: one stream carrying the system audio and the
// microphone, whose recording output writes one segment file at a time.
//
//   co_await backend.startCapture(both, both, micID, firstSegment, onAudio, onFailure);
//   auto written = co_await backend.finishRecording();   // segment 0 done
//   co_await backend.updateConfiguration({systemAudio}, std::nullopt);
//   co_await backend.startRecording(secondSegment);
//   auto stopFailure = co_await backend.stopCapture();
//
// Failures are `SegmentedCaptureAudioEngineError`s of engine
// `segmentedCapture`. A recording output is attached at most once at a time,
// and the configuration changes only while none is attached.
//
// Thread rule: main actor; every operation is awaited there, and another
// operation may run while one is suspended. `onAudio` runs on the backend's
// serial delivery executor, one buffer at a time; `onFailure` may be called
// from any thread. Ownership rule: the runtime owns its backend; the
// callbacks stay with the backend until the next stop.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "platform/audio/captured_audio_buffer.h"
#include "audio/segmented_capture/segmented_capture_audio_engine_error.h"
#include "core/concurrency/task.h"
#include "domain/settings/audio_input_source.h"

namespace korvello {

// What a finished recording output wrote.
struct SegmentedCaptureRecordedSegment {
  double durationSeconds = 0;
  std::int64_t fileSize = 0;
  friend bool operator==(const SegmentedCaptureRecordedSegment&, const SegmentedCaptureRecordedSegment&) = default;
};

class SegmentedCaptureStreamBackend {
public:
  using AudioHandler = std::function<void(AudioInputSource, CapturedAudioBuffer)>;
  using FailureHandler = std::function<void(std::exception_ptr)>;

  virtual ~SegmentedCaptureStreamBackend() = default;

  // Whether there is something to capture; never throws.
  virtual Task<bool> refreshShareableContent() = 0;
  // Adds outputs for `outputSources`, captures `configurationSources`,
  // attaches a recording output to `recordingOutputURL` when given and
  // returns once the stream (and that output) started. A running stream is
  // left as it is. A failure leaves what was set up for `stopCapture`.
  virtual Task<void> startCapture(std::set<AudioInputSource> outputSources,
                                  std::set<AudioInputSource> configurationSources,
                                  std::optional<std::string> microphoneDeviceID,
                                  std::optional<std::string> recordingOutputURL, AudioHandler onAudio,
                                  FailureHandler onFailure) = 0;
  virtual Task<void> startRecording(std::string url) = 0;
  virtual Task<void> updateConfiguration(std::set<AudioInputSource> sources,
                                         std::optional<std::string> microphoneDeviceID) = 0;
  // Detaches the recording output once it finished; none when none was attached.
  virtual Task<std::optional<SegmentedCaptureRecordedSegment>> finishRecording() = 0;
  // Finishes an attached output, stops the stream and returns the stop's
  // failure, if any; never throws.
  virtual Task<std::optional<SegmentedCaptureAudioEngineError>> stopCapture() = 0;
};

}  // namespace korvello
