// `UnfairLock`: a short, non-recursive lock shared by reference. A
// `PropertyLock` holds one through a `std::shared_ptr`, so its copies share
// the lock (not the value).
//
//   auto lock = std::make_shared<UnfairLock>();
//   int n = lock->withLock([&] { return counter; });
//
// Thread rule: any thread; the body runs with the lock held, so it only
// copies a value in or out and never takes the same lock again. Ownership
// rule: lives as long as its last `shared_ptr`; never destroyed while held.
#pragma once

#include <mutex>
#include <utility>

#include "core/concurrency/unfair_lock.h"

namespace brintholm {

class UnfairLock {
public:
  UnfairLock() = default;
  UnfairLock(const UnfairLock&) = delete;
  UnfairLock& operator=(const UnfairLock&) = delete;

  // Runs `body` under the lock and returns its result. An exception from the
  // body leaves through the lock guard, so the lock is free when it arrives.
  template <class Body>
  decltype(auto) withLock(Body&& body) {
    std::lock_guard guard(lock_);
    return std::forward<Body>(body)();
  }

private:
  korvello::UnfairLock lock_;
};

}  // namespace brintholm
