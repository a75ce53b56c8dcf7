/*
 * Delivers power events to handlers when a test asks for them, with no thread of its own. The
 * observe methods file a handler under its kind and a fresh id in one map, and the returned object
 * removes that entry when destroyed. It holds a reference to the source, which must therefore
 * outlive it. Battery readings go through the production reader.
 */
#include "platform/power/testing/fake_power_source.h"

#include <vector>

namespace korvello::testing {

class FakePowerSource::Observation final : public PowerObservation {
public:
  Observation(FakePowerSource& source, std::uint64_t id) : source_(source), id_(id) {}
  ~Observation() override { source_.remove(id_); }

private:
  FakePowerSource& source_;
  std::uint64_t id_;
};

bool FakePowerSource::isOnBatteryPower() const { return readIsOnBatteryPower(powerSupplyRoot_); }

std::unique_ptr<PowerObservation> FakePowerSource::observePowerSourceChanges(std::function<void()> handler) {
  return observe(Kind::source, std::move(handler));
}

std::unique_ptr<PowerObservation> FakePowerSource::observeWake(std::function<void()> handler) {
  return observe(Kind::wake, std::move(handler));
}

std::unique_ptr<PowerObservation> FakePowerSource::observe(Kind kind, std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  std::uint64_t id = nextId_++;
  // The handler is shared so that `deliver` can copy the pointer and keep the function alive even
  // if its entry is removed meanwhile.
  observations_.emplace(id, std::pair{kind, std::make_shared<std::function<void()>>(std::move(handler))});
  return std::make_unique<Observation>(*this, id);
}

void FakePowerSource::simulatePowerSourceChange() { deliver(Kind::source); }
void FakePowerSource::simulateWake() { deliver(Kind::wake); }

void FakePowerSource::simulateWillSleep() { deliver(Kind::willSleep); }

std::unique_ptr<PowerObservation> FakePowerSource::observeWillSleep(std::function<void()> handler) {
  return observe(Kind::willSleep, std::move(handler));
}

void FakePowerSource::deliver(Kind kind) {
  std::vector<std::shared_ptr<std::function<void()>>> handlers;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : observations_) {
      if (entry.first == kind) handlers.push_back(entry.second);
    }
  }
  // With the lock released, a handler may itself add or destroy observations without deadlock.
  // Handlers run in order of registration, since the map is sorted by rising ids.
  for (const auto& handler : handlers) (*handler)();
}

void FakePowerSource::remove(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  observations_.erase(id);
}

int FakePowerSource::activeObservationCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(observations_.size());
}

}  // namespace korvello::testing
