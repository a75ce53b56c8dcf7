// `UpdateCalendarScheduler`: when automatic update checks run. At the local
// hours 0, 6, 12 and 18, at most once per slot and calendar day, planned
// anew whenever the clock or the time zone changes, paused while the machine
// sleeps, and once right after each wake. It only calls `check`, its one
// event; the clock and the timer are the coordinator's.
//
// Thread rule: main actor only; the timer and the signals deliver there.
// Ownership rule: destroying the scheduler cancels its timer and drops its
// registrations; the clock, the timer and the signals source must outlive
// it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/date.h"
#include "services/updates/update_calendar.h"
#include "services/updates/update_schedule_clock.h"

namespace korvello {

// The system events that move the plan: clock and time-zone changes, sleep
// and wake. A registration stops its deliveries when destroyed.
class UpdateScheduleSignals {
public:
  enum class Signal { clockChanged, timeZoneChanged, willSleep, didWake };
  class Registration {
  public:
    virtual ~Registration() = default;
  };
  virtual ~UpdateScheduleSignals() = default;
  virtual std::unique_ptr<Registration> observe(Signal signal, std::function<void()> handler) = 0;
};

class UpdateCalendarScheduler {
public:
  static constexpr int kSlotHours[] = {0, 6, 12, 18};
  static constexpr int kLookAheadDays = 3;

  UpdateCalendarScheduler(const UpdateWallClock& clock, UpdateScheduleTimer& timer, std::function<void()> check,
                          UpdateScheduleSignals& signals);
  ~UpdateCalendarScheduler();
  UpdateCalendarScheduler(const UpdateCalendarScheduler&) = delete;
  UpdateCalendarScheduler& operator=(const UpdateCalendarScheduler&) = delete;

  // The first slot after `reference`, skipping `handledHours` on its own day.
  static std::optional<Date> nextDeadline(Date reference, const UpdateCalendar& calendar,
                                          const std::set<int>& handledHours);

  void start();
  void stop();

  bool isRunning() const { return isRunning_; }
  bool isSleeping() const { return isSleeping_; }
  const std::optional<Date>& nextDeadline() const { return nextDeadline_; }
  const std::set<int>& handledHours() const { return handledHours_; }

private:
  void rollOverDay(Date now, const UpdateCalendar& calendar);
  void cancelPendingTimer();
  void reschedule();
  void timerFired(unsigned long long generation, Date deadline);
  void willSleep();
  void didWake();
  void observe(UpdateScheduleSignals::Signal signal, void (UpdateCalendarScheduler::*handler)());

  const UpdateWallClock& clock_;
  UpdateScheduleTimer& timer_;
  std::function<void()> check_;
  UpdateScheduleSignals& signals_;
  std::vector<std::unique_ptr<UpdateScheduleSignals::Registration>> observers_;
  UpdateScheduleTimer::Cancel cancelTimer_;
  unsigned long long generation_ = 0;
  bool isSleeping_ = false;
  std::optional<Date> day_;
  std::optional<std::string> timeZoneIdentifier_;
  std::set<int> handledHours_;
  bool isRunning_ = false;
  std::optional<Date> nextDeadline_;
  // Timer actions and signal handlers hold this weakly, as a shared owner
  // may not exist (a scheduler on the stack): they check it before acting.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvello
