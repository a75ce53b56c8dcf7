#include "core/concurrency/monotonic_clock.h"

// Asio orders handler memory with std::atomic_thread_fence, which the thread
// sanitizer cannot model; its scheduler's mutexes order the same accesses, so
// the sanitizer's warning about the fence is noise in this file.
#pragma GCC diagnostic ignored "-Wtsan"

#include <thread>
#include <unordered_map>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

namespace korvello {

struct SystemMonotonicClock::Impl {
  Impl() : work(asio::make_work_guard(io)), thread([this] { io.run(); }) {}
  ~Impl() {
    {
      std::lock_guard lock(mutex);
      timers.clear();
    }
    io.stop();
    thread.join();
  }

  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::mutex mutex;
  // Guarded by mutex.
  TimerId nextId = 1;
  std::unordered_map<TimerId, std::shared_ptr<asio::steady_timer>> timers;
  std::thread thread;  // last: started after everything it uses exists
};

SystemMonotonicClock::SystemMonotonicClock() : impl_(std::make_unique<Impl>()) {}

SystemMonotonicClock::~SystemMonotonicClock() = default;

MonotonicClock::time_point SystemMonotonicClock::now() const {
  return time_point(std::chrono::duration_cast<duration>(std::chrono::steady_clock::now().time_since_epoch()));
}

MonotonicClock::TimerId SystemMonotonicClock::addTimer(time_point deadline, std::move_only_function<void()> fire) {
  auto when = std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline.time_since_epoch()));
  auto timer = std::make_shared<asio::steady_timer>(impl_->io, when);
  // Registered and armed under the lock, so that neither the completion nor
  // `cancelTimer` can see the timer half set up.
  std::lock_guard lock(impl_->mutex);
  TimerId id = impl_->nextId++;
  impl_->timers.emplace(id, timer);
  timer->async_wait([impl = impl_.get(), id, fire = std::move(fire)](const std::error_code& error) mutable {
    {
      std::lock_guard lock(impl->mutex);
      // A timer no longer in the table was cancelled, even if asio had
      // already queued this completion when `cancel` ran.
      if (impl->timers.erase(id) == 0) return;
    }
    if (!error) fire();
  });
  return id;
}

bool SystemMonotonicClock::cancelTimer(TimerId id) {
  std::shared_ptr<asio::steady_timer> timer;
  {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->timers.find(id);
    if (it == impl_->timers.end()) return false;
    timer = std::move(it->second);
    impl_->timers.erase(it);
  }
  // steady_timer is not thread-safe: cancel it on the clock's own thread.
  asio::post(impl_->io, [timer] { timer->cancel(); });
  return true;
}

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
