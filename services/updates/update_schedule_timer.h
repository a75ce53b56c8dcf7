// The calendar scheduler's timer in the application: waits on a monotonic
// clock for the time left until the wall-clock deadline, then runs the
// action on the main actor. A clock or zone change, sleep and wake make the
// scheduler plan again, so the wait need not follow the wall clock itself.
//
// Thread rule: main actor. Ownership rule: the clock outlives every timer.
#pragma once

#include <functional>

#include "core/concurrency/monotonic_clock.h"
#include "services/updates/update_calendar_scheduler.h"

namespace korvello {

UpdateCalendarScheduler::ScheduleTimer mainActorUpdateScheduleTimer(MonotonicClock& clock, std::function<Date()> now);

}  // namespace korvello
