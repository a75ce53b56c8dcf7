// Test double of the capture unit: records every call, fails a named step on
// request, and lets the test act as the server's thread with `deliver`,
// which calls the installed input callback. The default render writes a
// running sample counter (0, 1, 2, …) into interleaved float buffers, so
// delivered audio shows its order; `setRenderHook` replaces it (a hook may
// block, to hold a callback in flight).
//
// Thread rule: any thread; `deliver` must not overlap itself. Ownership
// rule: the test owns it, shared with the capture under test.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/direct_capture_backend.h"

namespace korvello {

class FakeDirectCaptureBackend final : public DirectCaptureBackend {
public:
  using RenderHook = std::function<std::int32_t(std::uint32_t frameCount, MutableAudioBufferList buffers)>;

  FakeDirectCaptureBackend(AudioFormat deviceFormat = AudioFormat::float32Interleaved(48000, 1),
                           std::uint32_t maximumFrames = 512);

  // Steps by their method name ("createCaptureUnit", "selectDevice", …).
  void failAt(const std::string& step, std::int32_t status);
  // The device the unit reads back in `verifyDevice`; by default the selected one.
  void setReportedDevice(std::uint32_t deviceID);
  void setRenderHook(RenderHook hook);

  // Calls the input callback as the server's thread would; the callback's
  // status, or `audio_status::notRunning` without a started unit and callback.
  std::int32_t deliver(std::uint32_t frameCount, AudioTimeStamp time = {});

  std::vector<std::string> calls() const;
  bool hasUnit() const;
  bool isInitialized() const;
  bool isStarted() const;
  bool hasCallback() const;
  // The next value the default render writes.
  float nextSample() const;

  std::int32_t createCaptureUnit() override;
  std::int32_t enableInput() override;
  std::int32_t disableOutput() override;
  std::int32_t selectDevice(std::uint32_t deviceID) override;
  std::int32_t verifyDevice(std::uint32_t deviceID) override;
  std::int32_t inputFormat(std::uint32_t element, AudioFormat& format) override;
  std::int32_t setClientFormat(const AudioFormat& format) override;
  std::int32_t configureMaximumFrames(std::uint32_t deviceID, std::uint32_t& maximumFramesPerSlice) override;
  std::int32_t installInputCallback(DirectCaptureInputCallback callback) override;
  std::int32_t initialize() override;
  std::int32_t start() override;
  std::int32_t render(std::uint32_t& actionFlags, const AudioTimeStamp& time, std::uint32_t frameCount,
                      MutableAudioBufferList buffers) override;
  void stop() override;
  void uninitialize() override;
  void dispose() override;

private:
  // Records the call; the failure status set for `step`, or 0.
  std::int32_t enter(const std::string& step);

  const AudioFormat deviceFormat_;
  const std::uint32_t maximumFrames_;

  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::vector<std::string> calls_;
  std::map<std::string, std::int32_t> failures_;
  std::uint32_t selectedDevice_ = 0;
  std::uint32_t reportedDevice_ = 0;
  bool hasReportedDevice_ = false;
  bool hasUnit_ = false;
  bool isInitialized_ = false;
  bool isStarted_ = false;
  // Shared so that delivering copies no function object (no allocation).
  std::shared_ptr<const DirectCaptureInputCallback> callback_;
  RenderHook renderHook_;

  // Only the delivering thread touches this.
  std::atomic<float> nextSample_{0};
};


}  // namespace korvello
