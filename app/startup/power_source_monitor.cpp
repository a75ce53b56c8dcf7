#include "app/startup/power_source_monitor.h"

#include "core/concurrency/main_actor.h"

namespace korvello {

struct PowerSourceMonitor::Reporter {
  PowerSource& source;
  std::function<void(bool)> onChange;

  void refresh() const { onChange(source.isOnBatteryPower()); }
};

PowerSourceMonitor::PowerSourceMonitor(PowerSource& source, std::function<void(bool)> onChange)
    : reporter_(std::make_shared<Reporter>(Reporter{source, std::move(onChange)})) {
  // Deliveries arrive on the source's thread; the reading and the report are
  // made on the main actor, and only while the monitor still exists.
  std::weak_ptr<Reporter> weak = reporter_;
  auto deliver = [weak] {
    MainActor::executor().enqueue(
        [weak] {
          if (auto reporter = weak.lock()) reporter->refresh();
        },
        TaskPriority::medium);
  };
  sourceToken_ = source.observePowerSourceChanges(deliver);
  wakeObserver_ = source.observeWake(deliver);
  reporter_->refresh();
}

PowerSourceMonitor::~PowerSourceMonitor() {
  // Stop the deliveries first, so none is queued after the reporter is gone.
  sourceToken_.reset();
  wakeObserver_.reset();
}

bool PowerSourceMonitor::isOnBatteryPower() const { return reporter_->source.isOnBatteryPower(); }

}  // namespace korvello
