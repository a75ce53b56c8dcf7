// `FakePowerSource`: the power source of tests. Readings come from a
// power_supply directory that the test writes; changes and wake-ups are
// delivered when the test calls `simulate…()`, on the calling thread.
//
// Thread rule: every member from any thread (guarded by `mutex_`); handlers
// run outside the lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/power/power_source.h"

namespace korvello::testing {

class FakePowerSource final : public PowerSource {
public:
  explicit FakePowerSource(std::string powerSupplyRoot) : powerSupplyRoot_(std::move(powerSupplyRoot)) {}

  bool isOnBatteryPower() const override;
  std::unique_ptr<PowerObservation> observePowerSourceChanges(std::function<void()> handler) override;
  std::unique_ptr<PowerObservation> observeWake(std::function<void()> handler) override;
  std::unique_ptr<PowerObservation> observeWillSleep(std::function<void()> handler) override;

  void simulatePowerSourceChange();
  void simulateWake();
  void simulateWillSleep();
  int activeObservationCount() const;

private:
  enum class Kind { source, wake, willSleep };
  class Observation;
  std::unique_ptr<PowerObservation> observe(Kind kind, std::function<void()> handler);
  void deliver(Kind kind);
  void remove(std::uint64_t id);

  const std::string powerSupplyRoot_;
  mutable std::mutex mutex_;
  // guarded by mutex_:
  std::uint64_t nextId_ = 1;
  std::map<std::uint64_t, std::pair<Kind, std::shared_ptr<std::function<void()>>>> observations_;
};

}  // namespace korvello::testing
