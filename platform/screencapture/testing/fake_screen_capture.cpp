/*
 * Stands in for the sound server in tests: it logs calls as text, throws where a test has scripted
 * a failure, and lets the test push buffers and stop events by hand. The streams it makes hold no
 * state of their own; they forward to the shared FakeScreenCapture, whose mutex guards the log,
 * the script and the handlers. Handlers and delegates run on the calling thread after that mutex
 * is released, so they may call back into the fake.
 */
#include "platform/screencapture/testing/fake_screen_capture.h"

namespace korvello::testing {

namespace {

// These words become part of the logged calls, so changing one breaks scripts that match on it.
std::string typeName(CaptureStreamOutputType type) {
  switch (type) {
    case CaptureStreamOutputType::screen: return "screen";
    case CaptureStreamOutputType::audio: return "audio";
    case CaptureStreamOutputType::microphone: return "microphone";
  }
  return "?";
}

class FakeCaptureStream final : public CaptureStream {
public:
  explicit FakeCaptureStream(std::shared_ptr<FakeScreenCapture> owner) : owner_(std::move(owner)) {}

  void addStreamOutput(CaptureStreamOutputType type, SampleHandler handler) override {
    owner_->throwIfScripted("addStreamOutput " + typeName(type));
    std::lock_guard lock(owner_->mutex);
    owner_->outputs[type] = std::move(handler);
  }
  void startCapture() override { owner_->throwIfScripted("startCapture"); }
  void updateConfiguration(const CaptureStreamConfiguration& configuration) override {
    // With audio and microphone "usb" the entry reads "updateConfiguration audio microphone=usb";
    // without a device identifier it ends in "microphone=".
    std::string call = "updateConfiguration";
    if (configuration.capturesAudio) call += " audio";
    if (configuration.captureMicrophone) call += " microphone=" + configuration.microphoneCaptureDeviceID.value_or("");
    owner_->throwIfScripted(call);
  }
  void stopCapture() override { owner_->throwIfScripted("stopCapture"); }
  void addRecordingOutput(std::shared_ptr<RecordingOutput> output) override {
    owner_->throwIfScripted("addRecordingOutput " + output->outputURL());
    bool fails = false;
    bool silent = false;
    {
      std::lock_guard lock(owner_->mutex);
      fails = owner_->failRecording;
      silent = owner_->silentRecording;
    }
    // Silence takes precedence over failure: the delegate then hears nothing at all.
    if (silent) return;
    if (fails) {
      output->delegate()->recordingOutputDidFail(std::make_exception_ptr(
          CaptureStreamError(CaptureStreamError::recordingFailed, "The segment could not be written")));
    } else {
      output->delegate()->recordingOutputDidStartRecording();
    }
  }
  void removeRecordingOutput(const std::shared_ptr<RecordingOutput>& output) override {
    owner_->throwIfScripted("removeRecordingOutput");
    double duration = 0;
    std::int64_t size = 0;
    {
      std::lock_guard lock(owner_->mutex);
      if (owner_->silentRecording) return;
      duration = owner_->recordedDuration;
      size = owner_->recordedSize;
    }
    // Stored first, so the delegate can read duration and size when it hears "finished".
    output->setRecorded(duration, size);
    output->delegate()->recordingOutputDidFinishRecording();
  }

private:
  const std::shared_ptr<FakeScreenCapture> owner_;
};

}  // namespace

void FakeScreenCapture::record(const std::string& call) {
  std::lock_guard lock(mutex);
  log.push_back(call);
}

void FakeScreenCapture::throwIfScripted(const std::string& call) {
  std::exception_ptr error;
  {
    std::lock_guard lock(mutex);
    log.push_back(call);
    // The whole text must match, arguments included. The call is logged even when it throws, and
    // the exception is rethrown outside the lock.
    if (failOn.contains(call)) error = failure;
  }
  if (error) std::rethrow_exception(error);
}

ShareableContent FakeScreenCapture::shareableContent() {
  throwIfScripted("shareableContent");
  std::lock_guard lock(mutex);
  return ShareableContent{displays};
}

std::unique_ptr<CaptureStream> FakeScreenCapture::makeStream(const CaptureStreamConfiguration&, StopHandler onStop) {
  // Uses record, not throwIfScripted, so making a stream cannot be scripted to fail.
  record("makeStream");
  {
    std::lock_guard lock(mutex);
    stopHandlers.push_back(std::move(onStop));
  }
  // shared_from_this requires the fake to be owned by a shared_ptr; the stream then keeps it
  // alive.
  return std::make_unique<FakeCaptureStream>(shared_from_this());
}

std::optional<std::string> FakeScreenCapture::captureDeviceUniqueID(const std::string& uid) {
  if (uid.empty()) return std::nullopt;
  return uid;
}

void FakeScreenCapture::deliver(CaptureStreamOutputType type, const AudioSampleBuffer& buffer) {
  CaptureStream::SampleHandler handler;
  {
    std::lock_guard lock(mutex);
    if (auto found = outputs.find(type); found != outputs.end()) handler = found->second;
  }
  if (handler) handler(type, buffer);
}

// Streams are numbered from 0 in the order they were made. An index beyond the last does nothing.
void FakeScreenCapture::stop(std::size_t index, std::exception_ptr error) {
  StopHandler handler;
  {
    std::lock_guard lock(mutex);
    if (index < stopHandlers.size()) handler = stopHandlers[index];
  }
  if (handler) handler(std::move(error));
}

std::vector<std::string> FakeScreenCapture::calls() const {
  std::lock_guard lock(mutex);
  return log;
}

}  // namespace korvello::testing
