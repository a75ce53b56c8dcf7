// `WeakSendableWrapper<T>`: a weak reference to an object that tasks on any
// thread may hand around; `value()` gives the object while it lives and
// nothing once its last owner let it go.
//
// Thread rule: any thread; the weak pointer is loaded and stored atomically.
// Ownership rule: owns nothing; never keeps the object alive.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace brintholm {

template <class T>
class WeakSendableWrapper {
public:
  explicit WeakSendableWrapper(const std::shared_ptr<T>& object = nullptr) : value_(std::weak_ptr<T>(object)) {}
  WeakSendableWrapper(const WeakSendableWrapper&) = delete;
  WeakSendableWrapper& operator=(const WeakSendableWrapper&) = delete;

  // The object, or null once it is gone.
  std::shared_ptr<T> value() const { return value_.load().lock(); }
  void setValue(const std::shared_ptr<T>& object) { value_.store(std::weak_ptr<T>(object)); }
  // Loads the strong reference, lets `change` replace it, stores it back weakly.
  template <class Change>
  void modify(Change&& change) {
    std::shared_ptr<T> strong = value();
    std::forward<Change>(change)(strong);
    setValue(strong);
  }

private:
  std::atomic<std::weak_ptr<T>> value_;
};

}  // namespace brintholm
