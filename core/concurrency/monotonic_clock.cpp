#include "core/concurrency/monotonic_clock.h"

// Asio orders handler memory with std::atomic_thread_fence, which the thread
// sanitizer cannot model; its scheduler's mutexes order the same accesses, so
// the sanitizer's warning about the fence is noise in this file.
#pragma GCC diagnostic ignored "-Wtsan"

#include <time.h>

#include <thread>
#include <unordered_map>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/basic_waitable_timer.hpp>
#include <asio/steady_timer.hpp>

namespace korvello {

namespace {

// CLOCK_BOOTTIME as a standard clock, so asio's timers can wait on it.
struct BootTimeClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<BootTimeClock>;
  static constexpr bool is_steady = true;

  static time_point now() noexcept {
    timespec value{};
    ::clock_gettime(CLOCK_BOOTTIME, &value);
    return time_point(std::chrono::seconds(value.tv_sec) + std::chrono::nanoseconds(value.tv_nsec));
  }
};

// Timers of one standard clock, run on a thread of their own.
template <class Clock>
class TimerThread {
public:
  TimerThread() : work_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~TimerThread() {
    {
      std::lock_guard lock(mutex_);
      timers_.clear();
    }
    io_.stop();
    thread_.join();
  }

  static MonotonicClock::time_point now() {
    return MonotonicClock::time_point(
        std::chrono::duration_cast<MonotonicClock::duration>(Clock::now().time_since_epoch()));
  }

  MonotonicClock::TimerId addTimer(MonotonicClock::time_point deadline, std::move_only_function<void()> fire) {
    auto when = typename Clock::time_point(
        std::chrono::duration_cast<typename Clock::duration>(deadline.time_since_epoch()));
    auto timer = std::make_shared<Timer>(io_, when);
    // Registered and armed under the lock, so that neither the completion nor
    // `cancelTimer` can see the timer half set up.
    std::lock_guard lock(mutex_);
    MonotonicClock::TimerId id = nextId_++;
    timers_.emplace(id, timer);
    timer->async_wait([this, id, fire = std::move(fire)](const std::error_code& error) mutable {
      {
        std::lock_guard lock(mutex_);
        // A timer no longer in the table was cancelled, even if asio had
        // already queued this completion when `cancel` ran.
        if (timers_.erase(id) == 0) return;
      }
      if (!error) fire();
    });
    return id;
  }

  bool cancelTimer(MonotonicClock::TimerId id) {
    std::shared_ptr<Timer> timer;
    {
      std::lock_guard lock(mutex_);
      auto it = timers_.find(id);
      if (it == timers_.end()) return false;
      timer = std::move(it->second);
      timers_.erase(it);
    }
    // asio's timers are not thread-safe: cancel it on the clock's own thread.
    asio::post(io_, [timer] { timer->cancel(); });
    return true;
  }

private:
  using Timer = asio::basic_waitable_timer<Clock>;

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::mutex mutex_;
  // Guarded by mutex_.
  MonotonicClock::TimerId nextId_ = 1;
  std::unordered_map<MonotonicClock::TimerId, std::shared_ptr<Timer>> timers_;
  std::thread thread_;  // last: started after everything it uses exists
};

}  // namespace

struct SystemMonotonicClock::Impl : TimerThread<std::chrono::steady_clock> {};

SystemMonotonicClock::SystemMonotonicClock() : impl_(std::make_unique<Impl>()) {}

SystemMonotonicClock::~SystemMonotonicClock() = default;

MonotonicClock::time_point SystemMonotonicClock::now() const { return Impl::now(); }

MonotonicClock::TimerId SystemMonotonicClock::addTimer(time_point deadline, std::move_only_function<void()> fire) {
  return impl_->addTimer(deadline, std::move(fire));
}

bool SystemMonotonicClock::cancelTimer(TimerId id) { return impl_->cancelTimer(id); }

struct SystemContinuousClock::Impl : TimerThread<BootTimeClock> {};

SystemContinuousClock::SystemContinuousClock() : impl_(std::make_unique<Impl>()) {}

SystemContinuousClock::~SystemContinuousClock() = default;

MonotonicClock::time_point SystemContinuousClock::now() const { return Impl::now(); }

MonotonicClock::TimerId SystemContinuousClock::addTimer(time_point deadline, std::move_only_function<void()> fire) {
  return impl_->addTimer(deadline, std::move(fire));
}

bool SystemContinuousClock::cancelTimer(TimerId id) { return impl_->cancelTimer(id); }

MonotonicClock::time_point ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

MonotonicClock::TimerId ManualClock::addTimer(time_point deadline, std::move_only_function<void()> fire) {
  std::lock_guard lock(mutex_);
  TimerId id = nextId_++;
  timers_.emplace(deadline, Timer{id, std::move(fire)});
  return id;
}

bool ManualClock::cancelTimer(TimerId id) {
  std::lock_guard lock(mutex_);
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->second.id == id) {
      timers_.erase(it);
      return true;
    }
  }
  return false;
}

void ManualClock::advance(duration by) {
  std::vector<std::move_only_function<void()>> due;
  {
    std::lock_guard lock(mutex_);
    now_ += by;
    auto end = timers_.upper_bound(now_);
    for (auto it = timers_.begin(); it != end; ++it) due.push_back(std::move(it->second.fire));
    timers_.erase(timers_.begin(), end);
  }
  for (auto& fire : due) fire();
}

std::size_t ManualClock::sleeperCount() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

}  // namespace korvello
