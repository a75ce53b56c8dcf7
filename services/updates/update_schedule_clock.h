// `UpdateWallClock` and `UpdateScheduleTimer`: the wall clock, the local
// calendar and the one-shot timer that automatic update checks are planned
// on. The coordinator and its calendar scheduler share the same two.
//
// Main actor only. `arm` runs `action` once on the main actor at or after
// `deadline`, unless the returned cancel function ran first. Ownership rule:
// the coordinator shares both; a scheduler that uses them must not outlive
// them.
#pragma once

#include <functional>

#include "core/date.h"
#include "services/updates/update_calendar.h"

namespace korvello {

class UpdateWallClock {
public:
  virtual ~UpdateWallClock() = default;

  virtual Date now() const = 0;
  // The calendar of the time zone in effect now.
  virtual UpdateCalendar calendar() const = 0;

protected:
  UpdateWallClock() = default;
  UpdateWallClock(const UpdateWallClock&) = default;
  UpdateWallClock& operator=(const UpdateWallClock&) = default;
};

class UpdateScheduleTimer {
public:
  using Cancel = std::function<void()>;

  virtual ~UpdateScheduleTimer() = default;

  virtual Cancel arm(Date deadline, std::function<void()> action) = 0;

protected:
  UpdateScheduleTimer() = default;
  UpdateScheduleTimer(const UpdateScheduleTimer&) = default;
  UpdateScheduleTimer& operator=(const UpdateScheduleTimer&) = default;
};

}  // namespace korvello
