// `DirectMicrophoneCaptureService`: captures one microphone, chosen by its
// device ID, through a capture unit of the sound server. Three threads of
// work:
// - the server's capture thread runs the input callback, which renders into
//   a slot of a preallocated pool and queues it, without allocating
//   (`DirectCaptureCallbackContext`);
// - a serial delivery queue copies each slot into a fresh PCM buffer, calls
//   the consumer's handler with the copy and hands the slot back
//   (`DirectCaptureDeliveryPump`);
// - the owner's thread starts, pauses, resumes and stops the unit, waiting
//   for callbacks in flight.
// A real-time failure ends in one interruption report, never an error; the
// loss of the selected device is watched by the loss monitor and passed
// through a generation gate, so each start is interrupted by it at most once.
// A start that fails tears everything down and leaves nothing behind.
//
// Thread rule: `start`, `pause`, `resume`, `stop` on the owner's thread,
// `pause` also from a handler on the delivery queue (its flush then runs
// inline); handlers run on the delivery queue, device-loss reports on the
// main actor. Ownership rule: the owner keeps the service; releasing it
// tears down as `stop` does.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "audio/capture/audio_capture_controlling.h"
#include "audio/capture/direct_capture_callback_context.h"
#include "audio/capture/direct_capture_error.h"
#include "audio/capture/direct_capture_handlers.h"
#include "audio/capture/selected_microphone_device_loss_monitor.h"
#include "platform/audio/direct_capture_backend.h"
#include "platform/audio/microphone_authorization.h"

namespace korvello {

class DirectMicrophoneCaptureService final : public AudioCaptureControlling {
public:
  static constexpr std::int64_t kPoolCapacity = 130;

  DirectMicrophoneCaptureService(std::uint32_t deviceID, std::shared_ptr<DirectCaptureBackend> backend,
                                 std::shared_ptr<SelectedMicrophoneDeviceLossMonitoring> deviceLossMonitor,
                                 std::shared_ptr<MicrophoneAuthorization> authorization);
  ~DirectMicrophoneCaptureService() override;
  DirectMicrophoneCaptureService(const DirectMicrophoneCaptureService&) = delete;
  DirectMicrophoneCaptureService& operator=(const DirectMicrophoneCaptureService&) = delete;

  AudioInputSource source() const override { return AudioInputSource::microphone; }
  BufferCapturedHandler onBufferCaptured() const override;
  void setOnBufferCaptured(BufferCapturedHandler handler) override;
  CaptureInterruptedHandler onCaptureInterrupted() const override;
  void setOnCaptureInterrupted(CaptureInterruptedHandler handler) override;

  Task<bool> requestAuthorization() override;
  // Throws `DirectCaptureError` after a full tear-down.
  void start() override;
  // Returns once callbacks in flight have finished and queued buffers were delivered.
  void pause() override;
  // Throws `DirectCaptureError` (resume, `audio_status::notRunning`) after an interruption.
  void resume() override;
  void stop() override;

  std::uint32_t deviceID() const { return deviceID_; }
  bool isRunning() const { return isRunning_; }
  // Tests only: the context of the running capture, or null.
  std::shared_ptr<DirectCaptureCallbackContext> callbackContextForTesting() const;

private:
  void teardown();
  [[noreturn]] void failStart(DirectCaptureOperation operation, std::int32_t status);
  void check(std::int32_t status, DirectCaptureOperation operation);

  const std::uint32_t deviceID_;
  const std::shared_ptr<DirectCaptureBackend> backend_;
  const std::shared_ptr<SelectedMicrophoneDeviceLossMonitoring> deviceLossMonitor_;
  const std::shared_ptr<MicrophoneAuthorization> authorization_;
  const std::shared_ptr<DirectCaptureHandlers> handlers_ = std::make_shared<DirectCaptureHandlers>();
  const std::shared_ptr<MicrophoneDeviceLossGenerationGate> deviceLossGate_ =
      std::make_shared<MicrophoneDeviceLossGenerationGate>();
  bool isRunning_ = false;  // owner's thread

  // Guarded by `mutex_`, which is held only to copy them: `pause` may come
  // from the delivery queue while the owner stops.
  mutable std::mutex mutex_;
  std::shared_ptr<DirectCaptureCallbackContext> callbackContext_;
  std::shared_ptr<DirectCaptureDeliveryPump> deliveryPump_;
};

}  // namespace korvello
