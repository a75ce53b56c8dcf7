// Small locks for state shared with plain threads, audio callbacks included:
// `SpinLock` (never sleeps, for the real-time side) and `UnfairLock` (a
// `std::mutex`). Both meet the standard Lockable requirements.
//
// Thread rule: any thread. Hold either just long enough to copy a few
// fields: never across a co_await, a callback, a log call or an allocation.
// Ownership rule: plain values; the lock outlives its users.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace korvello {

class SpinLock {
public:
  void lock() noexcept {
    for (;;) {
      if (!flag_.exchange(true, std::memory_order_acquire)) return;
      int spins = 0;
      while (flag_.load(std::memory_order_relaxed)) {
        // A holder that was preempted would otherwise be spun on for a
        // whole time slice.
        if (++spins >= 64) {
          std::this_thread::yield();
          spins = 0;
        }
      }
    }
  }
  bool try_lock() noexcept {
    return !flag_.load(std::memory_order_relaxed) && !flag_.exchange(true, std::memory_order_acquire);
  }
  void unlock() noexcept { flag_.store(false, std::memory_order_release); }

private:
  std::atomic<bool> flag_{false};
};

class UnfairLock {
public:
  void lock() { mutex_.lock(); }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

private:
  std::mutex mutex_;
};

}  // namespace korvello
