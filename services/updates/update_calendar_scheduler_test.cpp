/*
 * Tests the plan and the running scheduler without real time passing. The plan tests call
 * `nextDeadline` and the calendar directly; the fixture tests set the fake clock, fire the stored
 * timer action or send a signal, then read the armed deadline and the number of checks. `make`
 * must run before a test uses `scheduler_`.
 */
#include "services/updates/update_calendar_scheduler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "core/date.h"
#include "services/updates/testing/fake_update_coordinator_ports.h"

namespace korvello {
namespace {

// "yyyy-MM-ddTHH:mm:ss" as local time in `zone` (an existing wall time).
Date schedulerLocal(const std::string& zone, const std::string& text) {
  UpdateCalendar calendar(zone);
  // Noon UTC falls on the same local date in the zones used here; in Tokyo, for example, it is
  // 21:00. Midnight UTC would still be the previous day in America.
  Date noonUtc = *parseIso8601(text.substr(0, 10) + "T12:00:00Z");
  // `slot` is dereferenced unchecked, so the hour must exist on that day. For 07:30:00 this finds
  // 07:00, and the minutes and seconds are added after it.
  Date hour = *calendar.slot(calendar.startOfDay(noonUtc), std::stoi(text.substr(11, 2)));
  return hour + std::chrono::minutes(std::stoi(text.substr(14, 2))) + std::chrono::seconds(std::stoi(text.substr(17, 2)));
}

class FakeScheduleSignals final : public UpdateScheduleSignals {
public:
  class Reg final : public Registration {
  public:
    Reg(FakeScheduleSignals& owner, int id) : owner_(owner), id_(id) {}
    // Destroying a registration removes its handler, so the tests can count live registrations
    // through `handlers`. The owner must outlive them.
    ~Reg() override { owner_.handlers.erase(id_); }

  private:
    FakeScheduleSignals& owner_;
    int id_;
  };
  std::unique_ptr<Registration> observe(Signal signal, std::function<void()> handler) override {
    int id = next++;
    handlers[id] = {signal, std::move(handler)};
    return std::make_unique<Reg>(*this, id);
  }
  void send(Signal signal) {
    // Iterates over a copy, so a handler may add or drop registrations while the signal is being
    // sent.
    auto copy = handlers;
    for (auto& [id, entry] : copy)
      if (entry.first == signal) entry.second();
  }
  std::map<int, std::pair<Signal, std::function<void()>>> handlers;
  int next = 0;
};

class UpdateSchedulerTest : public ::testing::Test {
protected:
  void make(std::string zone, const char* start) {
    clock_.zone = zone;
    clock_.current = schedulerLocal(clock_.zone, start);
    scheduler_ = std::make_unique<UpdateCalendarScheduler>(clock_, timer_, [this] { ++checks_; }, signals_);
  }
  Date at(const char* text) { return schedulerLocal(clock_.zone, text); }
  void fireAt(const char* text) {
    clock_.current = at(text);
    // Copied because firing re-arms the timer, which replaces `timer_.action` while it would still
    // be running.
    auto action = timer_.action;
    action();
  }

  // The clock, timer and signals are declared before the scheduler, so they are destroyed after
  // it; its destructor still uses the timer and the registrations.
  testing::FakeUpdateWallClock clock_;
  testing::FakeUpdateScheduleTimer timer_;
  FakeScheduleSignals signals_;
  std::unique_ptr<UpdateCalendarScheduler> scheduler_;
  int checks_ = 0;
};

TEST(UpdateCalendarSchedulerPlan, NextDeadlineTable) {
  struct PlanRow {
    const char* zone;
    const char* reference;
    std::set<int> handled;
    std::optional<const char*> expected;
  };
  // In the 05:59 row, 6 is handled, so the slot one minute ahead is passed over for 12:00. In the
  // row with all four hours handled, the next day's midnight still counts.
  const PlanRow rows[] = {
      {"Europe/Berlin", "2026-03-10T07:30:00", {}, "2026-03-10T12:00:00"},
      {"Europe/Berlin", "2026-03-10T18:00:00", {18}, "2026-03-11T00:00:00"},
      {"Europe/Berlin", "2026-03-10T18:00:00", {}, "2026-03-11T00:00:00"},  // not later than itself
      {"Europe/Berlin", "2026-03-10T05:59:00", {6}, "2026-03-10T12:00:00"},
      {"Europe/Berlin", "2026-03-10T00:00:00", {0, 6, 12, 18}, "2026-03-11T00:00:00"},
      // Midnight does not exist on this day: the day starts at 01:00.
      {"America/Sao_Paulo", "2018-11-03T19:00:00", {}, "2018-11-04T06:00:00"},
      {"UTC", "2026-12-31T23:59:59", {}, "2027-01-01T00:00:00"},
  };
  for (const auto& row : rows) {
    UpdateCalendar calendar(row.zone);
    auto got = UpdateCalendarScheduler::nextDeadline(schedulerLocal(row.zone, row.reference), calendar, row.handled);
    // Stops the test here, because the next line dereferences the result.
    ASSERT_TRUE(got.has_value()) << row.reference;
    EXPECT_EQ(formatIso8601(*got), formatIso8601(schedulerLocal(row.zone, *row.expected)))
        << row.zone << " " << row.reference;
  }
}

TEST(UpdateCalendarSchedulerPlan, CalendarSkipsMissingMidnightAndReadsTz) {
  UpdateCalendar saoPaulo("America/Sao_Paulo");
  Date noon = *parseIso8601("2018-11-04T14:00:00Z");  // 12:00 local, UTC-2 after the change
  Date dayStart = saoPaulo.startOfDay(noon);
  EXPECT_EQ(formatIso8601(dayStart), "2018-11-04T03:00:00.000Z");  // 01:00 local, the first valid time
  // Hour 0 resolves to 01:00 on this day, which strict matching turns into none.
  EXPECT_FALSE(saoPaulo.slot(dayStart, 0).has_value());
  EXPECT_EQ(saoPaulo.hour(noon), 12);

  const char* previous = std::getenv("TZ");
  // Copies the value, since `setenv` may invalidate the pointer that `getenv` returned.
  std::string saved = previous ? previous : "";
  setenv("TZ", "Asia/Tokyo", 1);
  EXPECT_EQ(UpdateCalendar::current().timeZoneIdentifier(), "Asia/Tokyo");
  if (previous)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
}

TEST_F(UpdateSchedulerTest, FiringAtTheSlotChecksOnceAndArmsTheNext) {
  make("Europe/Berlin", "2026-03-10T07:30:00");
  scheduler_->start();
  ASSERT_TRUE(timer_.armed);
  EXPECT_EQ(*timer_.armed, at("2026-03-10T12:00:00"));
  fireAt("2026-03-10T12:00:00");
  EXPECT_EQ(checks_, 1);
  EXPECT_EQ(*timer_.armed, at("2026-03-10T18:00:00"));
  EXPECT_TRUE(scheduler_->handledHours().contains(12));
}

TEST_F(UpdateSchedulerTest, LateFiringRunsNoCheckAndArmsTheNextDay) {
  make("Europe/Berlin", "2026-03-10T07:30:00");
  scheduler_->start();
  // The 12:00 timer fires after 18:00 has passed too, so its slot has expired. Planning from 18:05
  // then leaves midnight as the next slot.
  fireAt("2026-03-10T18:05:00");
  EXPECT_EQ(checks_, 0);
  EXPECT_EQ(*timer_.armed, at("2026-03-11T00:00:00"));
}

TEST_F(UpdateSchedulerTest, StaleTimerIsHarmless) {
  make("Europe/Berlin", "2026-03-10T07:30:00");
  scheduler_->start();
  auto stale = timer_.action;
  // The re-plan raises the generation, while the saved action still carries the old number.
  signals_.send(UpdateScheduleSignals::Signal::clockChanged);
  clock_.current = at("2026-03-10T12:00:00");
  stale();  // replaced by the re-plan: its generation is gone
  EXPECT_EQ(checks_, 0);
}

TEST_F(UpdateSchedulerTest, ClockChangesKeepHandledHoursOnTheSameDayOnly) {
  make("Europe/Berlin", "2026-03-10T05:00:00");
  scheduler_->start();
  fireAt("2026-03-10T06:00:00");
  EXPECT_EQ(checks_, 1);
  // The clock goes back to one minute before a slot that already ran. The hour stays handled, so
  // 12:00 is armed and not 06:00.
  clock_.current = at("2026-03-10T05:59:00");
  signals_.send(UpdateScheduleSignals::Signal::clockChanged);
  EXPECT_EQ(*timer_.armed, at("2026-03-10T12:00:00"));

  // Another zone is another plan: 06:00 is due again there.
  clock_.zone = "Asia/Tokyo";
  // `at` now reads the text in Tokyo time, because the zone was changed first.
  clock_.current = at("2026-03-10T05:59:00");
  signals_.send(UpdateScheduleSignals::Signal::timeZoneChanged);
  EXPECT_TRUE(scheduler_->handledHours().empty());
  EXPECT_EQ(*timer_.armed, at("2026-03-10T06:00:00"));
}

TEST_F(UpdateSchedulerTest, SleepPausesAndWakeChecksOnce) {
  make("Europe/Berlin", "2026-03-10T07:30:00");
  scheduler_->start();
  signals_.send(UpdateScheduleSignals::Signal::willSleep);
  EXPECT_TRUE(scheduler_->isSleeping());
  EXPECT_FALSE(timer_.armed);
  EXPECT_FALSE(scheduler_->nextDeadline());
  // The 12:00 and 18:00 slots both passed during sleep, yet waking makes a single check for them.
  clock_.current = at("2026-03-10T19:00:00");
  signals_.send(UpdateScheduleSignals::Signal::didWake);
  EXPECT_EQ(checks_, 1);
  EXPECT_EQ(*timer_.armed, at("2026-03-11T00:00:00"));
}

TEST_F(UpdateSchedulerTest, StopRemovesTimerAndObserversAndStartPlansAfresh) {
  make("Europe/Berlin", "2026-03-10T07:30:00");
  scheduler_->start();
  // One registration for each signal the scheduler listens to.
  EXPECT_EQ(signals_.handlers.size(), 4u);
  scheduler_->stop();
  EXPECT_FALSE(timer_.armed);
  EXPECT_TRUE(signals_.handlers.empty());
  EXPECT_FALSE(scheduler_->isRunning());
  // The 12:00 slot passed while stopped and is not made up for.
  clock_.current = at("2026-03-10T13:00:00");
  scheduler_->start();
  EXPECT_EQ(*timer_.armed, at("2026-03-10T18:00:00"));
  // Destruction alone, without `stop`, must cancel the timer and drop the registrations.
  scheduler_.reset();
  EXPECT_FALSE(timer_.armed);
  EXPECT_TRUE(signals_.handlers.empty());
}

}  // namespace
}  // namespace korvello
