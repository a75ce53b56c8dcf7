// `Mutex<T>`: a value that is reachable only with its lock held.
//
//   Mutex<Meter> meter;                               // guarded by its lock
//   meter.withLock([&](Meter& m) { m.add(peak); });  // audio thread
//   float last = meter.withLock([](Meter& m) { return m.last; });
//
// `withLockIfAvailable` never waits (returns nullopt when the lock is taken),
// for threads that must not block. No allocation happens inside.
//
// Thread rule: any thread; `fn` runs with the lock held, so it must be short
// and must not block, allocate, log, call back or take another lock the
// holder of this one may wait for. Ownership rule: owns the value; references
// handed to `fn` must not escape it.
#pragma once

#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/concurrency/unfair_lock.h"

namespace korvello {

template <class T, class Lock = UnfairLock>
class Mutex {
public:
  template <class... Args>
  explicit Mutex(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  template <class Fn>
  decltype(auto) withLock(Fn&& fn) {
    std::lock_guard guard(lock_);
    return std::forward<Fn>(fn)(value_);
  }

  // Runs `fn` only if the lock is free right now.
  template <class Fn>
  auto withLockIfAvailable(Fn&& fn) {
    using R = std::invoke_result_t<Fn&&, T&>;
    std::unique_lock guard(lock_, std::try_to_lock);
    if constexpr (std::is_void_v<R>) {
      if (!guard.owns_lock()) return false;
      std::forward<Fn>(fn)(value_);
      return true;
    } else {
      if (!guard.owns_lock()) return std::optional<R>();
      return std::optional<R>(std::forward<Fn>(fn)(value_));
    }
  }

private:
  Lock lock_;
  T value_;  // guarded by lock_
};

}  // namespace korvello
