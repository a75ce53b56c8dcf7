/*
 * Feeds buffers, structural events, pauses and one-second ticks into a health state and passes the
 * resulting events to a handler. lock_ guards the health state, the timer pointer and the
 * invalidated flag, and is released before the backend probe and the event handler run. A timer
 * belongs to one generation: beginGeneration drops it, and startTimer must be called again for the
 * new one. After invalidate, further input is ignored for good.
 */
#include "audio/capture/system_audio_capture_health_monitor.h"

#include <unistd.h>

#include <mutex>

namespace korvello {

using namespace std::chrono_literals;

// Fires every second at exact multiples of the period from its start, and
// posts `job` onto the health queue each time. Cancelled timers never post
// again; a post already made finds the generation moved or the monitor gone.
class SystemAudioCaptureHealthMonitor::Timer : public std::enable_shared_from_this<Timer> {
public:
  Timer(std::shared_ptr<MonotonicClock> clock, std::shared_ptr<SerialQueue> queue, std::function<void()> job)
      : clock_(std::move(clock)), queue_(std::move(queue)), job_(std::move(job)) {}

  void start() {
    std::lock_guard lock(mutex_);
    // A cancel can come between installing a timer and starting it, since startTimer does the two
    // in separate steps; without this check the timer would run on.
    if (cancelled_) return;
    next_ = clock_->now() + 1s;
    scheduleLocked();
  }

  void cancel() {
    MonotonicClock::TimerId id = 0;
    {
      std::lock_guard lock(mutex_);
      // Set in the same locked step that reads id_, so no later firing can add a timer whose id is
      // missed here.
      cancelled_ = true;
      id = id_;
    }
    // Outside the lock: a clock may wait for a firing that waits for it.
    if (id != 0) clock_->cancelTimer(id);
  }

private:
  void scheduleLocked() {
    // Called with mutex_ held, and fire takes the same mutex, so the clock must not run the
    // callback from inside addTimer. The weak pointer lets a dropped timer go while a callback is
    // pending.
    id_ = clock_->addTimer(next_, [weak = weak_from_this()] {
      if (auto timer = weak.lock()) timer->fire();
    });
  }

  void fire() {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    queue_->enqueue(job_, TaskPriority::utility);
    // Counted from the last deadline, not from now, so delays do not add up: started at 10.0, a
    // firing late at 11.3 still sets 12.0.
    next_ += 1s;
    scheduleLocked();
  }

  const std::shared_ptr<MonotonicClock> clock_;
  const std::shared_ptr<SerialQueue> queue_;
  const std::function<void()> job_;
  std::mutex mutex_;
  // Guarded by mutex_.
  bool cancelled_ = false;
  MonotonicClock::TimerId id_ = 0;
  MonotonicClock::time_point next_{};
};

SystemAudioCaptureHealthMonitor::Clock SystemAudioCaptureHealthMonitor::systemUptime() {
  return [] {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return HealthInstant(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
  };
}

std::shared_ptr<MonotonicClock> SystemAudioCaptureHealthMonitor::systemTimerClock() {
  // Never destroyed: timers may still be cancelled while the process exits.
  static auto* clock = new SystemMonotonicClock;
  return std::shared_ptr<MonotonicClock>(clock, [](MonotonicClock*) {});
}

// The member now_ must be declared before health_, because the initial time comes from the stored
// clock; the parameter has been moved from by then.
SystemAudioCaptureHealthMonitor::SystemAudioCaptureHealthMonitor(
    std::uint64_t generation, SystemAudioCaptureHealthState::Configuration configuration, Clock now,
    bool timerEnabled, std::shared_ptr<SystemAudioTapBackend> backend, std::shared_ptr<MonotonicClock> timerClock,
    EventHandler eventHandler)
    : queue_(std::make_shared<SerialQueue>(kQueueLabel, TaskPriority::utility)),
      backend_(std::move(backend)),
      now_(std::move(now)),
      timerEnabled_(timerEnabled),
      timerClock_(std::move(timerClock)),
      eventHandler_(std::move(eventHandler)),
      health_(generation, configuration, now_()) {}

// Shared ownership is required, since startTimer takes a weak pointer to the monitor.
std::shared_ptr<SystemAudioCaptureHealthMonitor> SystemAudioCaptureHealthMonitor::make(
    std::uint64_t generation, SystemAudioCaptureHealthState::Configuration configuration, Clock now,
    bool timerEnabled, std::shared_ptr<SystemAudioTapBackend> backend, std::shared_ptr<MonotonicClock> timerClock,
    EventHandler eventHandler) {
  return std::shared_ptr<SystemAudioCaptureHealthMonitor>(new SystemAudioCaptureHealthMonitor(
      generation, configuration, std::move(now), timerEnabled, std::move(backend), std::move(timerClock),
      std::move(eventHandler)));
}

SystemAudioCaptureHealthMonitor::~SystemAudioCaptureHealthMonitor() {
  if (timer_) timer_->cancel();
}

void SystemAudioCaptureHealthMonitor::startTimer() {
  if (!timerEnabled_ || !timerClock_) return;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(lock_);
    generation = health_.generation;
  }
  // The monitor owns the timer and the timer owns this job, so a strong pointer here would keep
  // them all alive.
  auto timer = std::make_shared<Timer>(timerClock_, queue_, [weak = weak_from_this(), generation] {
    if (auto monitor = weak.lock()) monitor->tick(generation);
  });
  bool installed = false;
  {
    std::lock_guard lock(lock_);
    // Checked again because the lock was released: a concurrent call may have installed its timer,
    // or a new generation may have begun. The losing timer is cancelled without ever having
    // started.
    if (!isInvalidated_ && !timer_ && health_.generation == generation) {
      timer_ = timer;
      installed = true;
    }
  }
  if (installed) {
    timer->start();
  } else {
    timer->cancel();
  }
}

// Works in three steps: ask the state whether a probe is needed, probe without the lock, then
// evaluate. Generation and invalidation are checked a second time because either may have changed
// during the probe.
void SystemAudioCaptureHealthMonitor::tick(std::uint64_t generation) {
  bool needsProbe = false;
  {
    std::lock_guard lock(lock_);
    if (isInvalidated_ || health_.generation != generation) return;
    needsProbe = health_.needsOutputActivityProbe(now_());
  }
  std::optional<bool> otherOutputInactive;
  if (needsProbe) {
    // This process is left out by its pid, so its own output does not count as activity of others.
    auto running = backend_->isAnyOtherProcessRunningOutput(::getpid());
    // A failed probe is no answer: it never confirms anything.
    if (running) otherOutputInactive = !*running;
  }
  std::optional<SystemAudioCaptureHealthEvent> event;
  {
    std::lock_guard lock(lock_);
    if (isInvalidated_ || health_.generation != generation) return;
    event = health_.evaluate(now_(), otherOutputInactive);
  }
  if (event && eventHandler_) eventHandler_(*event);
}

void SystemAudioCaptureHealthMonitor::recordBuffer(std::uint64_t generation, bool isExactZero) {
  bool confirmed = false;
  {
    std::lock_guard lock(lock_);
    if (isInvalidated_) return;
    confirmed = health_.recordBuffer(generation, isExactZero, now_());
  }
  if (confirmed && eventHandler_) eventHandler_(SystemAudioCaptureHealthEvent::signalConfirmed(generation));
}

void SystemAudioCaptureHealthMonitor::recordStructuralEvent(std::uint64_t generation) {
  std::lock_guard lock(lock_);
  if (!isInvalidated_) health_.recordStructuralEvent(generation, now_());
}

void SystemAudioCaptureHealthMonitor::pauseLiveness() {
  std::lock_guard lock(lock_);
  if (!isInvalidated_) health_.pauseLiveness(now_());
}

void SystemAudioCaptureHealthMonitor::resumeLiveness() {
  std::lock_guard lock(lock_);
  if (!isInvalidated_) health_.resumeLiveness(now_());
}

void SystemAudioCaptureHealthMonitor::beginGeneration(std::uint64_t generation) {
  std::shared_ptr<Timer> timer;
  {
    std::lock_guard lock(lock_);
    timer.swap(timer_);
  }
  if (timer) timer->cancel();
  std::lock_guard lock(lock_);
  // Tested only now because invalidate may have run while the old timer was being cancelled.
  if (!isInvalidated_) health_.beginGeneration(generation, now_());
}

std::optional<SystemAudioCaptureRecoveryRequest> SystemAudioCaptureHealthMonitor::takeDirtyPauseRecoveryRequest() {
  std::lock_guard lock(lock_);
  if (isInvalidated_) return std::nullopt;
  return health_.takeDirtyPauseRecoveryRequest(now_());
}

// Leaves the health state untouched, so startTimer may install a new timer for the same
// generation.
void SystemAudioCaptureHealthMonitor::stopTimer() {
  std::shared_ptr<Timer> timer;
  {
    std::lock_guard lock(lock_);
    timer.swap(timer_);
  }
  if (timer) timer->cancel();
}

void SystemAudioCaptureHealthMonitor::invalidate() {
  std::shared_ptr<Timer> timer;
  {
    std::lock_guard lock(lock_);
    // Flag and timer change in one locked step, so startTimer cannot install a timer afterwards; a
    // tick already queued returns at its first check.
    isInvalidated_ = true;
    timer.swap(timer_);
  }
  if (timer) timer->cancel();
}

SystemAudioCaptureHealthState SystemAudioCaptureHealthMonitor::state() const {
  std::lock_guard lock(lock_);
  return health_;
}

bool SystemAudioCaptureHealthMonitor::isInvalidated() const {
  std::lock_guard lock(lock_);
  return isInvalidated_;
}

bool SystemAudioCaptureHealthMonitor::hasTimer() const {
  std::lock_guard lock(lock_);
  return timer_ != nullptr;
}

}  // namespace korvello
