// Test support: a one-shot event that plain threads and tasks set and a
// test thread waits on, so tests wait on what happened, never on a sleep.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace korvello::testing {

class Event {
public:
  // Notifies under the lock: the waiter may destroy the event as soon as
  // it returns, which it cannot do before the lock is released.
  void set() {
    std::lock_guard lock(mutex_);
    set_ = true;
    cv_.notify_all();
  }
  bool isSet() const {
    std::lock_guard lock(mutex_);
    return set_;
  }
  // False when `timeout` passed before the event was set.
  bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [this] { return set_; });
  }

private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool set_ = false;  // guarded by mutex_
};

}  // namespace korvello::testing
