// `SystemUpdateScheduleSignals`: the system events of the update check plan
// on Linux. Clock changes come from a timerfd armed far ahead with
// TFD_TIMER_CANCEL_ON_SET (the kernel cancels it when the wall clock is
// set), time-zone changes from inotify on the zone file ("/etc/localtime"),
// sleep and wake from the power source. Each delivery is posted to the main
// actor.
//
// Thread rule: `observe` on the main actor; handlers run there. Ownership
// rule: the power source outlives the signals; a registration stops its
// deliveries when destroyed.
#pragma once

#include <string>

#include "core/file_url.h"
#include "platform/power/power_source.h"
#include "services/updates/update_calendar_scheduler.h"

namespace korvello {

class SystemUpdateScheduleSignals final : public UpdateScheduleSignals {
public:
  explicit SystemUpdateScheduleSignals(PowerSource& power, FileURL zoneFile = FileURL::file("/etc/localtime"));

  std::unique_ptr<Registration> observe(Signal signal, std::function<void()> handler) override;

private:
  PowerSource& power_;
  FileURL zoneFile_;
};

}  // namespace korvello
