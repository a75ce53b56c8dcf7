/*
 * Watches one device ID through a device query and calls a handler once when the device list no
 * longer holds it. A start removes old listeners, stores device and handler under a fresh
 * generation, registers a listener and then runs the first check itself; later notifications run
 * the same check. Each check carries the generation it was made for, so start and stop retire
 * pending checks by changing that value. The gate applies the same idea to a generation supplied
 * by its caller.
 */
#include "audio/capture/selected_microphone_device_loss_monitor.h"

#include <algorithm>
#include <utility>

#include "audio/capture/capture_error_description.h"

namespace korvello {

SelectedMicrophoneDeviceLossMonitorError::SelectedMicrophoneDeviceLossMonitorError(std::string setup,
                                                                                   std::string cleanup)
    : Error("SelectedMicrophoneDeviceLossMonitorError", 0,
            "Selected microphone monitor failed during setup (" + setup + ") and cleanup (" + cleanup + ")"),
      setup_(std::move(setup)),
      cleanup_(std::move(cleanup)) {}

struct DirectSelectedMicrophoneDeviceLossMonitor::State {
  explicit State(std::shared_ptr<MicrophoneDeviceQuerying> q) : query(std::move(q)) {}

  // Resets to idle under `mutex`; the old handler goes to the caller, to be
  // released after the lock.
  std::function<void()> resetLocked() {
    // Checks still in flight carry the old value and fail the comparison, even if the same device
    // is selected again.
    generation = Uuid::random();
    selectedDeviceID.reset();
    didReportLoss = false;
    return std::exchange(onDeviceLost, nullptr);
  }

  // Throws what the device-list read throws.
  void checkPresence(const Uuid& expected) {
    std::uint32_t device = 0;
    {
      std::lock_guard lock(mutex);
      if (generation != expected || didReportLoss || !selectedDeviceID) return;
      device = *selectedDeviceID;
    }
    // Read without the lock, so start or stop can run meanwhile; that is why generation and device
    // are compared again before a loss is recorded.
    const auto ids = query->deviceIDs();
    if (std::find(ids.begin(), ids.end(), device) != ids.end()) return;
    std::function<void()> handler;
    {
      std::lock_guard lock(mutex);
      if (generation == expected && selectedDeviceID == device && !didReportLoss) {
        // Set before the handler runs and under the same lock as the comparison, so of two checks
        // that both miss the device only one calls it.
        didReportLoss = true;
        handler = onDeviceLost;
      }
    }
    if (handler) handler();
  }

  const std::shared_ptr<MicrophoneDeviceQuerying> query;

  std::mutex mutex;
  // Guarded by mutex.
  Uuid generation = Uuid::random();
  std::optional<std::uint32_t> selectedDeviceID;
  bool didReportLoss = false;
  std::function<void()> onDeviceLost;
};

DirectSelectedMicrophoneDeviceLossMonitor::DirectSelectedMicrophoneDeviceLossMonitor(
    std::shared_ptr<MicrophoneDeviceQuerying> query)
    : state_(std::make_shared<State>(std::move(query))) {}

DirectSelectedMicrophoneDeviceLossMonitor::~DirectSelectedMicrophoneDeviceLossMonitor() {
  try {
    state_->query->removeListeners();
  } catch (const std::exception&) {
    // Released anyway.
  }
}

void DirectSelectedMicrophoneDeviceLossMonitor::start(std::uint32_t deviceID, std::function<void()> onDeviceLost) {
  State& state = *state_;
  state.query->removeListeners();  // a failure leaves the previous state as it was

  // Kept as a local so that the listener, the first check and the failure path all refer to this
  // start, even if another one replaces the shared value.
  const Uuid generation = Uuid::random();
  std::function<void()> previous;
  {
    std::lock_guard lock(state.mutex);
    previous = state.resetLocked();
    state.generation = generation;
    state.selectedDeviceID = deviceID;
    state.onDeviceLost = std::move(onDeviceLost);
  }
  previous = nullptr;

  std::exception_ptr setupFailure;
  try {
    state.query->startListening([weak = std::weak_ptr<State>(state_), generation] {
      auto strong = weak.lock();
      if (!strong) return;
      try {
        strong->checkPresence(generation);
      } catch (const std::exception&) {
        // The next change checks again.
      }
    });
    // At once, on this thread: a device already gone is reported before `start` returns.
    state.checkPresence(generation);
  } catch (const std::exception&) {
    // Stored rather than rethrown here, since the clean-up may fail too and both texts are then
    // needed.
    setupFailure = std::current_exception();
  }
  if (!setupFailure) return;

  {
    std::lock_guard lock(state.mutex);
    // A stop or start called meanwhile, for example by the loss handler, has set its own
    // generation; this failure must not reset that state.
    if (state.generation == generation) previous = state.resetLocked();
  }
  previous = nullptr;
  try {
    state.query->removeListeners();
  } catch (const std::exception& cleanup) {
    std::string setupText;
    try {
      std::rethrow_exception(setupFailure);
    } catch (const std::exception& setup) {
      setupText = captureErrorDescription(setup);
    }
    throw SelectedMicrophoneDeviceLossMonitorError(setupText, captureErrorDescription(cleanup));
  }
  std::rethrow_exception(setupFailure);
}

void DirectSelectedMicrophoneDeviceLossMonitor::stop() {
  std::function<void()> previous;
  {
    std::lock_guard lock(state_->mutex);
    previous = state_->resetLocked();
  }
  try {
    state_->query->removeListeners();
  } catch (const std::exception&) {
    // Stopping never fails.
  }
}

void MicrophoneDeviceLossGenerationGate::arm(Uuid generation, std::function<void()> onDeviceLost) {
  std::function<void()> previous;
  // Locked after previous is declared: locals are destroyed in reverse order, so the lock is
  // released before the old handler is destroyed.
  std::lock_guard lock(lock_);
  previous = std::exchange(onDeviceLost_, std::move(onDeviceLost));
  generation_ = generation;
  didDeliver_ = false;
}

void MicrophoneDeviceLossGenerationGate::disarm() {
  std::function<void()> previous;
  std::lock_guard lock(lock_);
  previous = std::exchange(onDeviceLost_, nullptr);
  generation_.reset();
  didDeliver_ = false;
}

std::function<void()> MicrophoneDeviceLossGenerationGate::takeLossHandler(const Uuid& generation) {
  std::lock_guard lock(lock_);
  // An empty generation_ equals no Uuid, so a disarmed gate gives nothing.
  if (generation_ != generation || didDeliver_) return nullptr;
  didDeliver_ = true;
  return onDeviceLost_;
}

void MicrophoneDeviceLossGenerationGate::reportLoss(const Uuid& generation) {
  if (auto handler = takeLossHandler(generation)) handler();
}

}  // namespace korvello
