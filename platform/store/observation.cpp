#include "platform/store/observation.h"

namespace korvello::store {

namespace detail {

struct ObserverList {
  struct Entry {
    std::uint64_t id;
    std::size_t property;
    bool beforeWrite;
    std::shared_ptr<std::function<void()>> callback;
  };
  std::vector<Entry> entries;
  std::uint64_t nextID = 1;

  void remove(std::uint64_t id) {
    std::erase_if(entries, [id](const Entry& e) { return e.id == id; });
  }
};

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

ObservationToken& ObservationToken::operator=(ObservationToken&& other) noexcept {
  if (this != &other) {
    cancel();
    list_ = std::move(other.list_);
    id_ = other.id_;
  }
  return *this;
}

void ObservationToken::cancel() {
  if (auto list = list_.lock()) list->remove(id_);
  list_.reset();
}

// The list is made on the first observation: most objects are never observed.
ObservationRegistrar::ObservationRegistrar() = default;
ObservationRegistrar::~ObservationRegistrar() = default;

void ObservationRegistrar::access(std::size_t property) const {
  if (auto collector = detail::AccessCollector::current()) {
    collector->accesses().push_back({const_cast<ObservationRegistrar*>(this), property});
  }
}

ObservationToken ObservationRegistrar::observe(std::size_t property, std::function<void()> onChange,
                                               bool beforeWrite) {
  ObservationToken token;
  if (!list_) list_ = std::make_shared<detail::ObserverList>();
  auto id = list_->nextID++;
  list_->entries.push_back({id, property, beforeWrite, std::make_shared<std::function<void()>>(std::move(onChange))});
  token.list_ = list_;
  token.id_ = id;
  return token;
}

void ObservationRegistrar::notify(std::size_t property, bool beforeWrite) {
  if (!list_ || list_->entries.empty()) return;
  // Observers may add or drop observations while they run: call a copy.
  std::vector<std::shared_ptr<std::function<void()>>> callbacks;
  for (const auto& e : list_->entries) {
    if (e.property == property && e.beforeWrite == beforeWrite) callbacks.push_back(e.callback);
  }
  for (const auto& callback : callbacks) (*callback)();
}

}  // namespace korvello::store
