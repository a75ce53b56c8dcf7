#include "platform/store/observation.h"

#include <algorithm>
#include <functional>

namespace korvello::store {

namespace detail {

namespace {
thread_local AccessCollector* currentCollector = nullptr;
}

AccessCollector::AccessCollector() : previous_(currentCollector) { currentCollector = this; }
AccessCollector::~AccessCollector() { currentCollector = previous_; }
AccessCollector* AccessCollector::current() { return currentCollector; }

// One shared state for every property read: the first write fires it and
// ends all of its observations.
struct ArmedTracking {
  std::function<void()> onChange;
  std::vector<ObservationToken> tokens;
  bool fired = false;
};

std::shared_ptr<ArmedTracking> armTracking(const std::vector<TrackedAccess>& accesses, std::function<void()> onChange) {
  if (accesses.empty()) return nullptr;
  // A render reads one property many times; one observation each is enough.
  std::vector<TrackedAccess> distinct = accesses;
  std::sort(distinct.begin(), distinct.end(), [](const TrackedAccess& a, const TrackedAccess& b) {
    return std::less<>()(a.registrar, b.registrar) || (a.registrar == b.registrar && a.property < b.property);
  });
  distinct.erase(std::unique(distinct.begin(), distinct.end(),
                             [](const TrackedAccess& a, const TrackedAccess& b) {
                               return a.registrar == b.registrar && a.property == b.property;
                             }),
                 distinct.end());
  auto armed = std::make_shared<ArmedTracking>();
  armed->onChange = std::move(onChange);
  // Each observation holds the state; firing drops every observation and so
  // the state. A registrar that goes away drops its observations too.
  for (const auto& access : distinct) {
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
  return armed;
}

void disarm(const std::shared_ptr<ArmedTracking>& armed) {
  if (armed->fired) return;
  armed->fired = true;
  auto tokens = std::move(armed->tokens);
  auto callback = std::move(armed->onChange);
  tokens.clear();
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
