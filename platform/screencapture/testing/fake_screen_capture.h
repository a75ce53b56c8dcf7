// Test support: a capture stream that does what the test says. Calls are
// logged ("makeStream", "addStreamOutput audio", "startCapture",
// "updateConfiguration audio,microphone=mic", "addRecordingOutput <url>",
// "removeRecordingOutput", "stopCapture"); `failOn` names calls that throw
// `failure` instead. A recording output reports "started" when added and
// "finished" when removed (with `recordedDuration` and `recordedSize`),
// unless `failRecording` makes it report a failure, or `silentRecording`
// makes it never report anything (a platform that does not answer).
//
// Thread rule: calls from the main actor; `deliver` and `stop` from any
// thread. Everything is guarded by `mutex`. Ownership rule: shared with the
// backend under test.
#pragma once

#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/screencapture/screen_capture.h"

namespace korvello::testing {

class FakeScreenCapture final : public ScreenCapture, public std::enable_shared_from_this<FakeScreenCapture> {
public:
  ShareableContent shareableContent() override;
  std::unique_ptr<CaptureStream> makeStream(const CaptureStreamConfiguration& configuration,
                                            StopHandler onStop) override;
  std::optional<std::string> captureDeviceUniqueID(const std::string& uid) override;

  // Hands a sample buffer to the outputs of the latest stream.
  void deliver(CaptureStreamOutputType type, const AudioSampleBuffer& buffer);
  // The stream made `index`-th (0 first) stops with `error`.
  void stop(std::size_t index, std::exception_ptr error);

  std::vector<std::string> calls() const;
  void record(const std::string& call);
  void throwIfScripted(const std::string& call);

  mutable std::mutex mutex;
  // Guarded by mutex.
  std::vector<CaptureDisplay> displays{CaptureDisplay{1}};
  std::set<std::string> failOn;
  std::exception_ptr failure;
  bool failRecording = false;
  bool silentRecording = false;
  double recordedDuration = 1.5;
  std::int64_t recordedSize = 4096;
  std::vector<std::string> log;
  std::vector<StopHandler> stopHandlers;
  std::map<CaptureStreamOutputType, CaptureStream::SampleHandler> outputs;
};

}  // namespace korvello::testing
