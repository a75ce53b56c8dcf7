#include "platform/store/observation.h"

namespace korvello::store {

namespace detail {

namespace {
thread_local AccessCollector* currentCollector = nullptr;
}

AccessCollector::AccessCollector() : previous_(currentCollector) { currentCollector = this; }
AccessCollector::~AccessCollector() { currentCollector = previous_; }
AccessCollector* AccessCollector::current() { return currentCollector; }

void armTracking(const std::vector<TrackedAccess>& accesses, std::function<void()> onChange) {
  if (accesses.empty()) return;
  // One shared state for every property read: the first write fires it and
  // ends all of its observations.
  struct Armed {
    std::function<void()> onChange;
    std::vector<ObservationToken> tokens;
    bool fired = false;
  };
  auto armed = std::make_shared<Armed>();
  armed->onChange = std::move(onChange);
  // Each observation holds the state; firing drops every observation and so
  // the state. A registrar that goes away drops its observations too.
  for (const auto& access : accesses) {
    armed->tokens.push_back(access.registrar->observe(
        access.property,
        [armed] {
          if (armed->fired) return;
          armed->fired = true;
          auto tokens = std::move(armed->tokens);
          auto callback = std::move(armed->onChange);
          tokens.clear();
          if (callback) callback();
        },
        true));
  }
}

}  // namespace detail

ObservationRegistrar::ObservationRegistrar() = default;
ObservationRegistrar::~ObservationRegistrar() = default;

void ObservationRegistrar::access(std::size_t property) const {
  if (auto collector = detail::AccessCollector::current()) {
    collector->accesses().push_back({const_cast<ObservationRegistrar*>(this), property});
  }
}

ObservationToken ObservationRegistrar::observe(std::size_t property, std::function<void()> onChange,
                                               bool beforeWrite) {
  return ObservationToken(observers_.add(
      [property, beforeWrite, onChange = std::move(onChange)](std::size_t written, bool before) {
        if (written == property && before == beforeWrite) onChange();
      }));
}

}  // namespace korvello::store
