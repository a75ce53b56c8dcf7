// The application's wall clock and the calendar scheduler's timer: the timer
// waits on a monotonic clock for the time left until the wall-clock deadline,
// then runs the action on the main actor. A clock or zone change, sleep and
// wake make the scheduler plan again, so the wait need not follow the wall
// clock itself.
//
// Thread rule: main actor. Ownership rule: the monotonic clock outlives the
// timer and every wait it armed.
#pragma once

#include <memory>
#include <utility>

#include "core/concurrency/monotonic_clock.h"
#include "services/updates/update_schedule_clock.h"

namespace korvello {

class SystemUpdateWallClock final : public UpdateWallClock {
public:
  Date now() const override;
  UpdateCalendar calendar() const override;
};

class MainActorUpdateScheduleTimer final : public UpdateScheduleTimer {
public:
  MainActorUpdateScheduleTimer(MonotonicClock& clock, std::shared_ptr<const UpdateWallClock> wallClock)
      : clock_(clock), wallClock_(std::move(wallClock)) {}

  Cancel arm(Date deadline, std::function<void()> action) override;

private:
  MonotonicClock& clock_;
  std::shared_ptr<const UpdateWallClock> wallClock_;
};

}  // namespace korvello
