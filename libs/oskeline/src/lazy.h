// A process-wide value built on first use, exactly once, and then shared
// read-only. Concurrent first users wait for the one builder. The value is
// never destroyed: threads still reading it at exit stay safe. Constant-
// initialized, so a global of this type is usable from any static
// initializer. C++17, so that the grammar builder reads the same tables.
#pragma once

#include <mutex>
#include <new>

namespace oskeline {

template <typename T>
class Lazy {
public:
  using Builder = T (*)(const void* argument);

  constexpr explicit Lazy(Builder build, const void* argument = nullptr) : build_(build), argument_(argument) {}
  Lazy(const Lazy&) = delete;
  Lazy& operator=(const Lazy&) = delete;

  const T& deref() const {
    initialize();
    return *std::launder(reinterpret_cast<const T*>(storage_));
  }

  void initialize() const {
    std::call_once(once_, [this] { ::new (static_cast<void*>(storage_)) T(build_(argument_)); });
  }

  const void* argument() const { return argument_; }

private:
  Builder build_;
  const void* argument_;
  mutable std::once_flag once_;
  alignas(T) mutable unsigned char storage_[sizeof(T)] = {};
};

}  // namespace oskeline
