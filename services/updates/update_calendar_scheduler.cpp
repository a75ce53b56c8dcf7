/*
 * Keeps at most one timer armed for the next local slot and runs the check when that timer fires
 * in time. Planning goes through `reschedule`, reached from start, clock and zone signals, wake
 * and the timer itself; it cancels the old timer before arming another. Sleep, stop and
 * destruction only cancel.
 */
#include "services/updates/update_calendar_scheduler.h"

#include <utility>

namespace korvello {

UpdateCalendarScheduler::UpdateCalendarScheduler(const UpdateWallClock& clock, UpdateScheduleTimer& timer,
                                                 std::function<void()> check, UpdateScheduleSignals& signals)
    : clock_(clock), timer_(timer), check_(std::move(check)), signals_(signals) {}

// The flag is cleared first, so a callback that runs during teardown returns before it touches
// other members.
UpdateCalendarScheduler::~UpdateCalendarScheduler() {
  *alive_ = false;
  cancelPendingTimer();
  observers_.clear();
}

std::optional<Date> UpdateCalendarScheduler::nextDeadline(Date reference, const UpdateCalendar& calendar,
                                                          const std::set<int>& handledHours) {
  Date dayStart = calendar.startOfDay(reference);
  for (int dayIndex = 0; dayIndex < kLookAheadDays; ++dayIndex) {
    for (int hour : kSlotHours) {
      // Handled hours belong to the reference's own day; on later days the same hours are open
      // again.
      if (dayIndex == 0 && handledHours.contains(hour)) continue;
      auto slot = calendar.slot(dayStart, hour);
      // Strictly later: from 07:30 the result is 12:00, and from exactly 18:00 it is the next
      // day's 00:00.
      if (slot && calendar.isSameDay(*slot, dayStart) && *slot > reference) return slot;
    }
    auto next = calendar.startOfNextDay(dayStart);
    if (!next) return std::nullopt;
    dayStart = *next;
  }
  return std::nullopt;
}

void UpdateCalendarScheduler::observe(UpdateScheduleSignals::Signal signal,
                                      void (UpdateCalendarScheduler::*handler)()) {
  std::weak_ptr<bool> alive = alive_;
  observers_.push_back(signals_.observe(signal, [this, alive, handler] {
    auto held = alive.lock();
    if (!held || !*held || !isRunning_) return;
    (this->*handler)();
  }));
}

void UpdateCalendarScheduler::start() {
  if (isRunning_) return;
  isRunning_ = true;
  using Signal = UpdateScheduleSignals::Signal;
  observe(Signal::clockChanged, &UpdateCalendarScheduler::reschedule);
  observe(Signal::timeZoneChanged, &UpdateCalendarScheduler::reschedule);
  observe(Signal::willSleep, &UpdateCalendarScheduler::willSleep);
  observe(Signal::didWake, &UpdateCalendarScheduler::didWake);
  reschedule();
}

void UpdateCalendarScheduler::stop() {
  // `handledHours_` is kept, so a restart on the same day and in the same zone does not repeat a
  // slot.
  isRunning_ = false;
  isSleeping_ = false;
  cancelPendingTimer();
  observers_.clear();
}

void UpdateCalendarScheduler::rollOverDay(Date now, const UpdateCalendar& calendar) {
  Date start = calendar.startOfDay(now);
  if (day_ == start && timeZoneIdentifier_ == calendar.timeZoneIdentifier()) return;
  day_ = start;
  timeZoneIdentifier_ = calendar.timeZoneIdentifier();
  handledHours_.clear();
}

void UpdateCalendarScheduler::cancelPendingTimer() {
  // Outdates an action already on its way, even if cancelling the timer comes too late to hold it
  // back.
  ++generation_;
  if (auto cancel = std::exchange(cancelTimer_, nullptr)) cancel();
  nextDeadline_.reset();
}

void UpdateCalendarScheduler::reschedule() {
  cancelPendingTimer();
  if (!isRunning_ || isSleeping_) return;
  Date current = clock_.now();
  UpdateCalendar calendar = clock_.calendar();
  rollOverDay(current, calendar);
  auto deadline = nextDeadline(current, calendar, handledHours_);
  if (!deadline) return;
  nextDeadline_ = deadline;
  std::weak_ptr<bool> alive = alive_;
  unsigned long long generation = generation_;
  Date armed = *deadline;
  cancelTimer_ = timer_.arm(armed, [this, alive, generation, armed] {
    auto held = alive.lock();
    if (!held || !*held) return;
    timerFired(generation, armed);
  });
}

void UpdateCalendarScheduler::timerFired(unsigned long long generation, Date deadline) {
  if (!isRunning_ || isSleeping_ || generation != generation_) return;
  Date current = clock_.now();
  UpdateCalendar calendar = clock_.calendar();
  rollOverDay(current, calendar);
  int hour = calendar.hour(deadline);
  // The slot after the deadline ends its grace period. A 12:00 deadline fired at 12:30 still
  // checks; fired at 18:05 it does not, as 18:00 has passed.
  auto following = nextDeadline(deadline, calendar, {});
  bool due = current >= deadline && calendar.isSameDay(current, deadline) && following && *following > current;
  // The hour is recorded before the check runs, so the slot cannot run twice that day.
  if (due && handledHours_.insert(hour).second) check_();
  reschedule();
}

void UpdateCalendarScheduler::willSleep() {
  isSleeping_ = true;
  cancelPendingTimer();
}

// The wake check marks no hour as handled, so the next slot still runs its own.
void UpdateCalendarScheduler::didWake() {
  isSleeping_ = false;
  reschedule();
  check_();
}

}  // namespace korvello
