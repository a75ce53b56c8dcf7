// `SystemAudioCaptureHealthMonitor`: runs the health state of one system-audio
// capture (system_audio_capture_health_state.h) against a clock. It owns
// the state, the serial health queue, a one-second timer (fixed rate, no
// slack) and the event handler; on each tick it asks the tap layer whether
// another process plays audio, when the answer matters, and evaluates.
//
// Every operation takes the state lock, reads `now` while holding it and
// applies the state operation; once invalidated the monitor ignores
// everything. Events go to the handler after the lock is released: timer
// events on the health queue, `signalConfirmed` on the caller of
// `recordBuffer` (the delivery queue).
//
// Thread rule: every member from any thread; guarded by `lock_`. Ticks and
// the probe run on `queue()`. The probe runs outside the lock, and the
// generation is checked again after it, so a restart during the probe
// discards its answer. Ownership rule: shared; the timer and structural-event
// callbacks hold it weakly. The backend and the timer clock must outlive it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "audio/capture/system_audio_capture_health_state.h"
#include "core/concurrency/monotonic_clock.h"
#include "core/concurrency/serial_queue.h"
#include "core/concurrency/unfair_lock.h"
#include "platform/audio/system_audio_tap_backend.h"

namespace korvello {

class SystemAudioCaptureHealthMonitor : public std::enable_shared_from_this<SystemAudioCaptureHealthMonitor> {
public:
  static constexpr const char* kQueueLabel = "com.korvello.system-audio-health";
  using Clock = std::function<HealthInstant()>;
  using EventHandler = std::function<void(const SystemAudioCaptureHealthEvent&)>;

  // The machine's uptime clock, and the clock the production timer runs on.
  static Clock systemUptime();
  static std::shared_ptr<MonotonicClock> systemTimerClock();

  static std::shared_ptr<SystemAudioCaptureHealthMonitor> make(std::uint64_t generation,
                                                               SystemAudioCaptureHealthState::Configuration configuration,
                                                               Clock now, bool timerEnabled,
                                                               std::shared_ptr<SystemAudioTapBackend> backend,
                                                               std::shared_ptr<MonotonicClock> timerClock,
                                                               EventHandler eventHandler);
  ~SystemAudioCaptureHealthMonitor();
  SystemAudioCaptureHealthMonitor(const SystemAudioCaptureHealthMonitor&) = delete;
  SystemAudioCaptureHealthMonitor& operator=(const SystemAudioCaptureHealthMonitor&) = delete;

  // Installs the one-second timer for the current generation, unless one
  // runs, the generation moved meanwhile or the monitor is invalidated.
  void startTimer();
  void recordBuffer(std::uint64_t generation, bool isExactZero);
  void recordStructuralEvent(std::uint64_t generation);
  void pauseLiveness();
  void resumeLiveness();
  // Cancels and forgets the timer first.
  void beginGeneration(std::uint64_t generation);
  std::optional<SystemAudioCaptureRecoveryRequest> takeDirtyPauseRecoveryRequest();
  void stopTimer();
  void invalidate();

  SerialQueue& queue() { return *queue_; }
  SystemAudioCaptureHealthState state() const;
  bool isInvalidated() const;
  bool hasTimer() const;

  class Timer;

private:
  SystemAudioCaptureHealthMonitor(std::uint64_t generation, SystemAudioCaptureHealthState::Configuration configuration,
                                  Clock now, bool timerEnabled, std::shared_ptr<SystemAudioTapBackend> backend,
                                  std::shared_ptr<MonotonicClock> timerClock, EventHandler eventHandler);
  // On the queue.
  void tick(std::uint64_t generation);

  const std::shared_ptr<SerialQueue> queue_;
  const std::shared_ptr<SystemAudioTapBackend> backend_;
  const Clock now_;
  const bool timerEnabled_;
  const std::shared_ptr<MonotonicClock> timerClock_;
  const EventHandler eventHandler_;

  mutable UnfairLock lock_;
  // Guarded by lock_.
  SystemAudioCaptureHealthState health_;
  std::shared_ptr<Timer> timer_;
  bool isInvalidated_ = false;
};

}  // namespace korvello
