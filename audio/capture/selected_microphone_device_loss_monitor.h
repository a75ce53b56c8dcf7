// Watching the selected microphone for loss while a recording captures it.
//
// `DirectSelectedMicrophoneDeviceLossMonitor` watches the device list through
// a device query of its own and reports, at most once per monitoring
// generation, that the watched device is no longer listed (only presence in
// the list counts; a change of the default input only triggers a check).
// `MicrophoneDeviceLossGenerationGate` sits between that report and the
// capture, so that a report of an earlier start of capture is dropped and
// each start is interrupted at most once.
//
// Thread rule: the monitor's fields are guarded by its lock; the device
// list is read and the handler called outside it. Notification-driven checks
// run on the main queue, the first check on the thread calling `start`.
// The gate's state is guarded by its lock; handlers run after it is
// released, so they may call back into gate or monitor. Ownership rule: the
// query's listener holds the monitor weakly; releasing the monitor removes
// the query's listeners. Generations make stale work harmless.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/capture/direct_microphone_device_query.h"
#include "core/error.h"
#include "core/uuid.h"

namespace korvello {

// A start that failed and whose clean-up failed as well. Its domain is its
// type's name and its code 0.
class SelectedMicrophoneDeviceLossMonitorError : public Error {
public:
  SelectedMicrophoneDeviceLossMonitorError(std::string setup, std::string cleanup);
  const std::string& setup() const { return setup_; }
  const std::string& cleanup() const { return cleanup_; }
  friend bool operator==(const SelectedMicrophoneDeviceLossMonitorError& a,
                         const SelectedMicrophoneDeviceLossMonitorError& b) {
    return a.setup_ == b.setup_ && a.cleanup_ == b.cleanup_;
  }

private:
  std::string setup_;
  std::string cleanup_;
};

class SelectedMicrophoneDeviceLossMonitoring {
public:
  virtual ~SelectedMicrophoneDeviceLossMonitoring() = default;
  // Watches `deviceID` and calls `onDeviceLost` once if it leaves the device
  // list; when it is already gone, before returning. Throws the setup failure.
  virtual void start(std::uint32_t deviceID, std::function<void()> onDeviceLost) = 0;
  // Never fails.
  virtual void stop() = 0;
};

class DirectSelectedMicrophoneDeviceLossMonitor final : public SelectedMicrophoneDeviceLossMonitoring {
public:
  explicit DirectSelectedMicrophoneDeviceLossMonitor(std::shared_ptr<MicrophoneDeviceQuerying> query);
  ~DirectSelectedMicrophoneDeviceLossMonitor() override;
  DirectSelectedMicrophoneDeviceLossMonitor(const DirectSelectedMicrophoneDeviceLossMonitor&) = delete;
  DirectSelectedMicrophoneDeviceLossMonitor& operator=(const DirectSelectedMicrophoneDeviceLossMonitor&) = delete;

  void start(std::uint32_t deviceID, std::function<void()> onDeviceLost) override;
  void stop() override;

  struct State;

private:
  std::shared_ptr<State> state_;
};

class MicrophoneDeviceLossGenerationGate {
public:
  void arm(Uuid generation, std::function<void()> onDeviceLost);
  void disarm();
  // The handler, once, for the armed generation; nothing otherwise.
  std::function<void()> takeLossHandler(const Uuid& generation);
  // Runs the handler `takeLossHandler` gives, after releasing the lock.
  void reportLoss(const Uuid& generation);

private:
  std::mutex lock_;
  // Guarded by lock_.
  std::optional<Uuid> generation_;
  std::function<void()> onDeviceLost_;
  bool didDeliver_ = false;
};

}  // namespace korvello
