// `PowerSource`: whether the machine runs on battery power, and signals when
// the power source changes, the machine is about to sleep or wakes from sleep.
//
// On Linux the reading comes from `/sys/class/power_supply` (a root that
// tests replace), power-source changes from the kernel's uevents of the
// power_supply subsystem and wake-ups from logind's PrepareForSleep signal.
//
// Thread rule: `isOnBatteryPower()` from any thread. Observation handlers run
// on a thread of the source, one delivery at a time per observation; they
// must be quick and must not destroy their own observation. Ownership rule:
// an observation stops its deliveries when destroyed (after a delivery in
// progress has returned); the source must outlive its observations.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/durable_file_system.h"

namespace korvello {

class PowerObservation {
public:
  virtual ~PowerObservation() = default;
};

class PowerSource {
public:
  virtual ~PowerSource() = default;

  virtual bool isOnBatteryPower() const = 0;
  virtual std::unique_ptr<PowerObservation> observePowerSourceChanges(std::function<void()> handler) = 0;
  virtual std::unique_ptr<PowerObservation> observeWake(std::function<void()> handler) = 0;
  // Before the machine goes to sleep.
  virtual std::unique_ptr<PowerObservation> observeWillSleep(std::function<void()> handler) = 0;
};

// The reading of a power_supply class directory: true when no line supply
// (mains, USB) is online and a system battery (not a device's) provides
// power: discharging, or any battery while every present line supply is
// offline. A missing or unreadable directory reads as false. Read through
// `fileSystem`, the system's when none is given.
bool readIsOnBatteryPower(const std::string& powerSupplyRoot);
bool readIsOnBatteryPower(DurableFileSystem& fileSystem, const std::string& powerSupplyRoot);

// True when a kernel uevent message concerns the power_supply subsystem.
bool isPowerSupplyUevent(std::string_view message);

class ProductionPowerSource final : public PowerSource {
public:
  explicit ProductionPowerSource(std::string powerSupplyRoot = "/sys/class/power_supply",
                                 std::shared_ptr<DurableFileSystem> fileSystem = DurableFileSystem::production());

  bool isOnBatteryPower() const override;
  // Without a uevent socket or a system bus the observation delivers
  // nothing; this is logged once.
  std::unique_ptr<PowerObservation> observePowerSourceChanges(std::function<void()> handler) override;
  std::unique_ptr<PowerObservation> observeWake(std::function<void()> handler) override;
  std::unique_ptr<PowerObservation> observeWillSleep(std::function<void()> handler) override;

private:
  std::string powerSupplyRoot_;
  std::shared_ptr<DurableFileSystem> fileSystem_;
};

}  // namespace korvello
