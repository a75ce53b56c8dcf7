// `UpdateMachinery`: what the coordinator builds when it starts: the
// framework's own prompts (for what its driver does not decide), the updater
// over that driver, and the calendar scheduler of automatic checks.
//
// Main actor only. Ownership rule: the coordinator shares it and owns what
// it makes; the updater made here must not outlive `driver` or `delegate`.
#pragma once

#include <functional>
#include <memory>

#include "platform/updates/updater.h"
#include "services/updates/update_calendar_scheduler.h"

namespace korvello {

class UpdateMachinery {
public:
  virtual ~UpdateMachinery() = default;

  virtual std::unique_ptr<UpdateUserDriver> makeStandardDriver() = 0;
  // None when the build offers no updater.
  virtual std::unique_ptr<Updater> makeUpdater(UpdateUserDriver& driver, UpdaterDelegate& delegate) = 0;
  // The scheduler calls `check` at each automatic check.
  virtual std::unique_ptr<UpdateCalendarScheduler> makeCalendarScheduler(std::function<void()> check) = 0;

protected:
  UpdateMachinery() = default;
  UpdateMachinery(const UpdateMachinery&) = default;
  UpdateMachinery& operator=(const UpdateMachinery&) = default;
};

}  // namespace korvello
