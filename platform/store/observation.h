// Observation of persistent objects: each object has an `ObservationRegistrar`
// that records reads of its properties into the tracking scopes active on the
// thread and notifies observers around every write of a property.
//
//   auto token = record->observationRegistrar().observe(index, [] { refresh(); });
//   withObservationTracking([&] { draw(record->title()); }, [] { scheduleRedraw(); });
//
// Thread rule: a registrar belongs to its object and is used on the thread of
// the object's model context; observers run synchronously on the writing
// thread and may register or drop observers (`ObserverList`'s rules: an
// observation dropped during a write is not called for it). A token may
// outlive its registrar.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/observer_list.h"

namespace korvello::store {

// Dropping the token ends the observation.
class ObservationToken {
public:
  ObservationToken() = default;
  void cancel() { registration_.reset(); }

private:
  friend class ObservationRegistrar;
  explicit ObservationToken(ObserverRegistration registration) : registration_(std::move(registration)) {}
  ObserverRegistration registration_;
};

class ObservationRegistrar {
public:
  ObservationRegistrar();
  ~ObservationRegistrar();
  ObservationRegistrar(const ObservationRegistrar&) = delete;
  ObservationRegistrar& operator=(const ObservationRegistrar&) = delete;

  // A read of `property`: registers it with the tracking scopes of this thread.
  void access(std::size_t property) const;

  // A write of `property`: observers registered with `beforeWrite` are told
  // before the mutation, the others after it.
  template <class F>
  void withMutation(std::size_t property, F&& mutation) {
    notify(property, true);
    std::forward<F>(mutation)();
    notify(property, false);
  }

  // `onChange` runs at every write of `property` until the token is dropped.
  [[nodiscard]] ObservationToken observe(std::size_t property, std::function<void()> onChange,
                                         bool beforeWrite = false);

  // The observations registered now, of every property: a view that tracks
  // its render keeps the same number however often it renders.
  std::size_t observationCount() const { return observers_.size(); }

private:
  void notify(std::size_t property, bool beforeWrite) { observers_.notify(property, beforeWrite); }
  ObserverList<std::size_t, bool> observers_;
};

namespace detail {
struct TrackedAccess {
  ObservationRegistrar* registrar;
  std::size_t property;
};
// Collects the reads of this thread while alive; nests.
class AccessCollector {
public:
  AccessCollector();
  ~AccessCollector();
  AccessCollector(const AccessCollector&) = delete;
  AccessCollector& operator=(const AccessCollector&) = delete;
  std::vector<TrackedAccess>& accesses() { return accesses_; }
  static AccessCollector* current();

private:
  AccessCollector* previous_;
  std::vector<TrackedAccess> accesses_;
};
struct ArmedTracking;
// Observes each property read once; nothing when nothing was read.
std::shared_ptr<ArmedTracking> armTracking(const std::vector<TrackedAccess>& accesses, std::function<void()> onChange);
// Ends an arming that has not fired: `onChange` will not run.
void disarm(const std::shared_ptr<ArmedTracking>& armed);
}  // namespace detail

// Runs `apply`, recording every property it reads; `onChange` runs once,
// before the first later write of any of them.
template <class F>
decltype(auto) withObservationTracking(F&& apply, std::function<void()> onChange) {
  detail::AccessCollector collector;
  if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
    std::forward<F>(apply)();
    detail::armTracking(collector.accesses(), std::move(onChange));
  } else {
    auto result = std::forward<F>(apply)();
    detail::armTracking(collector.accesses(), std::move(onChange));
    return result;
  }
}

// One tracked pass at a time, for a view that tracks its render: each
// `track` ends the observations of the pass before, which a render that
// runs again before anything it read changed would otherwise leave on its
// objects, one more set at every render. Dropping the tracker ends the last.
class ObservationTracker {
public:
  ObservationTracker() = default;
  ~ObservationTracker() { cancel(); }
  ObservationTracker(const ObservationTracker&) = delete;
  ObservationTracker& operator=(const ObservationTracker&) = delete;

  // `withObservationTracking`, replacing the pass before.
  template <class F>
  decltype(auto) track(F&& apply, std::function<void()> onChange) {
    cancel();
    detail::AccessCollector collector;
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
      std::forward<F>(apply)();
      armed_ = detail::armTracking(collector.accesses(), std::move(onChange));
    } else {
      auto result = std::forward<F>(apply)();
      armed_ = detail::armTracking(collector.accesses(), std::move(onChange));
      return result;
    }
  }
  // The last pass's `onChange` will not run.
  void cancel() {
    if (auto armed = armed_.lock()) detail::disarm(armed);
    armed_.reset();
  }

private:
  // Held by its observations alone: firing or a registrar's end lets it go.
  std::weak_ptr<detail::ArmedTracking> armed_;
};

}  // namespace korvello::store
