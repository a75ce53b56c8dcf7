// `PowerSourceMonitor`: reports whether the machine runs on battery power:
// once while it is created, then after every power-source change and every
// wake from sleep. Each report is a fresh reading, made even when nothing
// changed; the receiver ignores equal values.
//
// Main actor only: create and destroy it there; `onChange` runs there.
// Ownership rule: the power source must outlive the monitor; destroying the
// monitor ends both observations, and a delivery already queued for the main
// actor then does nothing.
#pragma once

#include <functional>
#include <memory>

#include "platform/power/power_source.h"

namespace korvello {

class PowerSourceMonitor {
public:
  PowerSourceMonitor(PowerSource& source, std::function<void(bool onBattery)> onChange);
  ~PowerSourceMonitor();
  PowerSourceMonitor(const PowerSourceMonitor&) = delete;
  PowerSourceMonitor& operator=(const PowerSourceMonitor&) = delete;

  bool isOnBatteryPower() const;

private:
  struct Reporter;
  std::shared_ptr<Reporter> reporter_;
  std::unique_ptr<PowerObservation> sourceToken_;
  std::unique_ptr<PowerObservation> wakeObserver_;
};

}  // namespace korvello
