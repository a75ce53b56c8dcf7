// `SystemAudioCaptureService`: captures what every process plays (the
// monitor of the default output) and hands it to the recording runtime as
// `CapturedAudioBuffer` values. Each start builds, through the tap layer, a
// tap and a private capture stream on it (the "aggregate device"), a pool of
// buffers, a delivery pump, the IO block's context and a property-listener
// registry; a health monitor is made at each start from idle and lives on
// across rebuilds. Each build has a generation; handlers hear only of the
// generation in force, so a rebuilt capture never hears from an older one.
// A start that fails tears down what it built and invalidates the monitor.
//
//   SystemAudioCaptureService capture(backend);
//   capture.setOnBufferCaptured([&](const CapturedAudioBuffer& b) { … });
//   capture.setOnHealthEvent([&](const SystemAudioCaptureHealthEvent& e) { … });
//   capture.start();
//   // on a recovery request of generation g:
//   capture.restartCapture(g, /*startPaused=*/false);
//   capture.stop();
//
// Thread rule: every member on the owner's thread (the main actor), never
// from a handler. Buffer and interruption handlers run on the delivery
// queue, one at a time, in capture order; health events on the health
// queue, except `signalConfirmed`, which comes from the delivery queue.
// Ownership rule: the owner keeps the service and calls `stop()`; a service
// released while running still tears down, and logs that it had to.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "audio/capture/audio_capture_controlling.h"
#include "audio/capture/system_audio_capture_error.h"
#include "audio/capture/system_audio_capture_handlers.h"
#include "audio/capture/system_audio_capture_health_monitor.h"
#include "platform/audio/system_audio_tap_backend.h"

namespace korvello {

class SystemAudioCaptureCallbackContext;
class SystemAudioCaptureDeliveryPump;
class SystemAudioPropertyListenerRegistry;

// What the recording runtime needs beyond the control surface: the health
// events, the generation in force, the monitor and the rebuild.
class SystemAudioCaptureRecovering : public AudioCaptureControlling {
public:
  using HealthEventHandler = SystemAudioCaptureHandlers::HealthEvent;

  virtual std::uint64_t captureGeneration() const = 0;
  virtual HealthEventHandler onHealthEvent() const = 0;
  virtual void setOnHealthEvent(HealthEventHandler handler) = 0;
  virtual std::shared_ptr<SystemAudioCaptureHealthMonitor> healthMonitor() const = 0;
  // Rebuilds the capture when `fromGeneration` is the one in force; returns
  // the generation now in force (unchanged for a stale request). Throws
  // `SystemAudioCaptureError` after tearing everything down.
  virtual std::uint64_t restartCapture(std::uint64_t fromGeneration, bool startPaused) = 0;
};

struct SystemAudioCaptureServiceConfiguration {
  std::int64_t poolCapacity = 130;  // pool buffers and ring entries
  SystemAudioCaptureHealthState::Configuration healthConfiguration =
      SystemAudioCaptureHealthState::Configuration::standard();
  SystemAudioCaptureHealthMonitor::Clock healthNow = SystemAudioCaptureHealthMonitor::systemUptime();
  bool healthTimerEnabled = true;
  // What the one-second health timer runs on.
  std::shared_ptr<MonotonicClock> healthTimerClock = SystemAudioCaptureHealthMonitor::systemTimerClock();
};

class SystemAudioCaptureService final : public SystemAudioCaptureRecovering {
public:
  static constexpr const char* kAggregateDeviceName = "Korvello System Audio Tap";
  static constexpr const char* kAggregateDeviceUIDPrefix = "com.korvello.systemaudiotap.";

  explicit SystemAudioCaptureService(std::shared_ptr<SystemAudioTapBackend> backend,
                                     SystemAudioCaptureServiceConfiguration configuration = {});
  ~SystemAudioCaptureService() override;
  SystemAudioCaptureService(const SystemAudioCaptureService&) = delete;
  SystemAudioCaptureService& operator=(const SystemAudioCaptureService&) = delete;

  AudioInputSource source() const override { return AudioInputSource::systemAudio; }
  BufferCapturedHandler onBufferCaptured() const override;
  void setOnBufferCaptured(BufferCapturedHandler handler) override;
  CaptureInterruptedHandler onCaptureInterrupted() const override;
  void setOnCaptureInterrupted(CaptureInterruptedHandler handler) override;
  HealthEventHandler onHealthEvent() const override;
  void setOnHealthEvent(HealthEventHandler handler) override;

  // True without asking: capturing played audio needs no permission here.
  Task<bool> requestAuthorization() override;
  // Throws `SystemAudioCaptureError`.
  void start() override;
  void pause() override;
  // Throws `SystemAudioCaptureError` (resumeInterruptedCapture, 'stop') after an interruption.
  void resume() override;
  // Buffers already queued are delivered before it returns.
  void stop() override;

  std::uint64_t captureGeneration() const override { return captureGeneration_; }
  std::shared_ptr<SystemAudioCaptureHealthMonitor> healthMonitor() const override { return healthMonitor_; }
  std::uint64_t restartCapture(std::uint64_t fromGeneration, bool startPaused) override;

  bool isRunning() const { return isRunning_; }
  // Tests only.
  std::optional<std::uint64_t> activeGenerationForTesting() const { return handlers_->activeGeneration(); }
  std::shared_ptr<SystemAudioCaptureCallbackContext> callbackContextForTesting() const { return callbackContext_; }
  std::shared_ptr<SystemAudioPropertyListenerRegistry> listenerRegistryForTesting() const {
    return listenerRegistry_;
  }

private:
  std::shared_ptr<SystemAudioCaptureHealthMonitor> makeHealthMonitor(std::uint64_t generation) const;
  void startCapture(std::uint64_t generation, bool startPaused,
                    const std::shared_ptr<SystemAudioCaptureHealthMonitor>& monitor);
  void teardown(bool stopDevice, bool keepMonitor);

  const std::shared_ptr<SystemAudioTapBackend> backend_;
  const SystemAudioCaptureServiceConfiguration configuration_;
  const std::shared_ptr<SystemAudioCaptureHandlers> handlers_ = std::make_shared<SystemAudioCaptureHandlers>();

  // Owner's thread.
  std::uint64_t captureGeneration_ = 0;
  std::uint32_t tapID_ = 0;
  std::uint32_t aggregateDeviceID_ = 0;
  std::optional<std::uint32_t> ioProcID_;
  std::shared_ptr<SystemAudioCaptureCallbackContext> callbackContext_;
  std::shared_ptr<SystemAudioCaptureDeliveryPump> deliveryPump_;
  std::shared_ptr<SystemAudioCaptureHealthMonitor> healthMonitor_;
  std::shared_ptr<SystemAudioPropertyListenerRegistry> listenerRegistry_;
  bool isRunning_ = false;
};

}  // namespace korvello
