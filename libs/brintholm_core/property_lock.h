// `PropertyLock<Value>`: a value guarded by a lock that its copies share.
// A copy holds a value of its own (a write through one copy is not seen
// through another) behind the same `UnfairLock`. Its JSON form is the bare
// value (property_lock_json.h).
//
//   PropertyLock<std::vector<int>> segments;
//   segments.set({1, 2});
//   segments.modify([](auto& v) { v.push_back(3); });  // not atomic as a whole
//
// Thread rule: `get`, `set` and `modify` may be called from any thread; each
// holds the lock only to copy the value in or out. `modify` reads and writes
// back in two critical sections, with the caller's change in between and the
// lock released. Copying or assigning the wrapper itself is not guarded.
// Ownership rule: owns its value; shares its lock.
#pragma once

#include <memory>
#include <utility>

#include "libs/brintholm_core/unfair_lock.h"

namespace brintholm {

template <class Value>
class PropertyLock {
public:
  PropertyLock() : PropertyLock(Value{}) {}
  explicit PropertyLock(Value wrappedValue)
      : lock_(std::make_shared<UnfairLock>()), value_(std::move(wrappedValue)) {}

  PropertyLock(const PropertyLock& other) : lock_(other.lock_), value_(other.get()) {}
  PropertyLock& operator=(const PropertyLock& other) {
    if (this != &other) {
      Value copy = other.get();
      lock_ = other.lock_;
      set(std::move(copy));
    }
    return *this;
  }

  Value get() const {
    return lock_->withLock([&] { return value_; });
  }
  void set(Value newValue) {
    // The old value is destroyed inside the critical section, as the new one
    // replaces it.
    lock_->withLock([&] { value_ = std::move(newValue); });
  }
  template <class Change>
  void modify(Change&& change) {
    Value copy = get();
    std::forward<Change>(change)(copy);
    set(std::move(copy));
  }

  // Runs `body` on the value under the lock (for encoding it in place).
  template <class Body>
  decltype(auto) withValueLocked(Body&& body) const {
    return lock_->withLock([&]() -> decltype(auto) { return std::forward<Body>(body)(value_); });
  }

  // The lock the copies share, for tests that show the sharing.
  const std::shared_ptr<UnfairLock>& sharedLock() const { return lock_; }

private:
  std::shared_ptr<UnfairLock> lock_;
  Value value_;  // guarded by *lock_
};

}  // namespace brintholm
